/*
 * Keeps NUL bytes in strings away from libplist. parsePlist rejects oversized data, and binary
 * lists whose string objects hold a NUL, before parsing. plistText refuses string nodes whose text
 * holds one. The binary check walks the trailer and offset table with a bounds test at each step,
 * so bad offsets fail instead of reading past the data.
 */
#include "core/foundation/plist_text.h"

#include <cstdint>
#include <cstring>

namespace tw {
namespace {

std::uint64_t bigEndian(const unsigned char* p, std::size_t bytes) {
  std::uint64_t value = 0;
  // Reads `bytes` bytes most significant first, e.g. 0x01 0x02 gives 258; at most 8 fit in the
  // result.
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// Whether every string object of a binary list is free of NUL characters. Walks the
// offset table; a table or object that does not fit in the data fails the check.
bool binaryStringsAreClean(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  constexpr std::size_t kHeader = 8, kTrailer = 32;
  // Data too small for the header and trailer fails the check.
  if (size < kHeader + kTrailer) return false;
  const unsigned char* trailer = bytes + size - kTrailer;
  // Trailer fields as read here: byte 6 is the width of each offset, bytes 8 to 15 the object
  // count, bytes 24 to 31 the offset table's position.
  const std::size_t offsetSize = trailer[6];
  const std::uint64_t objects = bigEndian(trailer + 8, 8);
  const std::uint64_t table = bigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || table >= size - kTrailer) return false;
  // Written as a division so it cannot overflow: objects times offsetSize bytes must fit between
  // the table and the trailer.
  if (objects > (size - kTrailer - table) / offsetSize) return false;

  for (std::uint64_t i = 0; i < objects; ++i) {
    const std::uint64_t at = bigEndian(bytes + table + i * offsetSize, offsetSize);
    if (at < kHeader || at >= size - kTrailer) return false;
    const unsigned char marker = bytes[at];
    const unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6 && kind != 0x7) continue;  // ASCII, UTF-16, UTF-8 strings
    std::uint64_t count = marker & 0x0F;
    std::uint64_t start = at + 1;
    if (count == 0x0F) {
      // The length follows as an integer object: 0x1n, then 2^n bytes.
      if (start >= size) return false;
      const unsigned char intMarker = bytes[start];
      // Only length widths of 1, 2, 4 or 8 bytes pass, e.g. 0x11 means a two-byte length.
      if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
      const std::size_t intBytes = std::size_t{1} << (intMarker & 0x0F);
      if (start + 1 + intBytes > size) return false;
      count = bigEndian(bytes + start + 1, intBytes);
      start += 1 + intBytes;
    }
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    // UTF-16 counts are in two-byte units, so a count of 5 needs 10 bytes; the division again
    // avoids overflow.
    if (count > (size - start) / unit) return false;
    const unsigned char* text = bytes + start;
    for (std::uint64_t c = 0; c < count; ++c) {
      // A UTF-16 unit is NUL only when both of its bytes are zero.
      if (unit == 1 ? text[c] == 0 : (text[2 * c] == 0 && text[2 * c + 1] == 0)) return false;
    }
  }
  return true;
}

}  // namespace

plist_t parsePlist(std::string_view data) {
  // Empty data, and data longer than libplist's 32-bit length allows, both give null.
  if (data.empty() || data.size() > UINT32_MAX) return nullptr;
  if (data.size() >= 6 && std::memcmp(data.data(), "bplist", 6) == 0 && !binaryStringsAreClean(data)) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  return root;
}

std::optional<std::string> plistText(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  // memchr over the reported length finds a NUL inside the text, not just at its end.
  if (!text || std::memchr(text, '\0', length) != nullptr) return std::nullopt;
  return std::string(text, length);
}

}  // namespace tw
