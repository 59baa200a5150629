// A 16-byte content digest. Ordered as two little-endian 64-bit words so the
// search trees compare digests with two integer comparisons.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace dff {

struct HashValue {
  std::array<std::uint8_t, 16> bytes{};

  std::uint64_t word(int index) const {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + index * 8, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
  }

  friend bool operator==(const HashValue& a, const HashValue& b) { return a.bytes == b.bytes; }
  friend bool operator<(const HashValue& a, const HashValue& b) {
    std::uint64_t a0 = a.word(0), b0 = b.word(0);
    if (a0 != b0) return a0 < b0;
    return a.word(1) < b.word(1);
  }
};

}  // namespace dff
