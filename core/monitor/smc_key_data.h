// The system management controller's request/reply record: 80 bytes, native integers,
// the same record for input and output. Values in `bytes` are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// Commands carried in `data8`.
inline constexpr std::uint8_t kSMCCmdReadBytes = 5;
// Each command goes in the input record's `data8`, and SMCCall2 gets the reply back as a full
// record of the same shape.
inline constexpr std::uint8_t kSMCCmdReadIndex = 8;
inline constexpr std::uint8_t kSMCCmdReadKeyInfo = 9;
// The structure-method selector every exchange uses.
inline constexpr std::uint32_t kSMCHandleYPCEvent = 2;

// Six bytes: four single bytes, then `release` on its natural two-byte boundary at 4, with no tail
// padding.
struct SMCKeyData_vers_t {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint8_t build;
  std::uint8_t reserved;
  std::uint16_t release;
};

// Sixteen bytes: two 16-bit fields at 0 and 2, then the three 32-bit limits at 4, 8 and 12.
struct SMCKeyData_pLimitData_t {
  std::uint16_t version;
  std::uint16_t length;
  std::uint32_t cpuPLimit;
  std::uint32_t gpuPLimit;
  std::uint32_t memPLimit;
};

// Ten bytes on a two-byte boundary, so that the record's `padding` follows at 38.
struct __attribute__((packed, aligned(2))) SMCKeyData_keyInfo_t {
  // Packing keeps `dataType` at 4 and `dataAttributes` at 8 with no gaps, and the two-byte
  // alignment then rounds the 9 bytes up to 10.
  std::uint32_t dataSize;
  std::uint32_t dataType;
  std::uint8_t dataAttributes;
};

using SMCBytes_t = std::uint8_t[32];

// Natural alignment supplies the gaps. Two bytes after `vers` (4 + 6 = 10) put `pLimitData` at 12,
// and `keyInfo` runs from 28 to 38. One byte after `data8` at 42 puts `data32` at 44, leaving
// `bytes` at 48 to 80.
struct SMCKeyData_t {
  std::uint32_t key;
  SMCKeyData_vers_t vers;
  SMCKeyData_pLimitData_t pLimitData;
  SMCKeyData_keyInfo_t keyInfo;
  std::uint16_t padding;
  std::uint8_t result;
  std::uint8_t status;
  std::uint8_t data8;
  std::uint32_t data32;
  SMCBytes_t bytes;
};

// These checks pin every size and offset. A field or compiler change that moves anything then
// fails the build, rather than sending a record laid out differently.
static_assert(sizeof(SMCKeyData_vers_t) == 6);
static_assert(sizeof(SMCKeyData_pLimitData_t) == 16);
static_assert(sizeof(SMCKeyData_keyInfo_t) == 10);
static_assert(sizeof(SMCKeyData_t) == 80);
static_assert(offsetof(SMCKeyData_t, key) == 0);
static_assert(offsetof(SMCKeyData_t, vers) == 4);
static_assert(offsetof(SMCKeyData_t, vers) + offsetof(SMCKeyData_vers_t, major) == 4);
static_assert(offsetof(SMCKeyData_t, vers) + offsetof(SMCKeyData_vers_t, minor) == 5);
static_assert(offsetof(SMCKeyData_t, vers) + offsetof(SMCKeyData_vers_t, build) == 6);
static_assert(offsetof(SMCKeyData_t, vers) + offsetof(SMCKeyData_vers_t, reserved) == 7);
static_assert(offsetof(SMCKeyData_t, vers) + offsetof(SMCKeyData_vers_t, release) == 8);
static_assert(offsetof(SMCKeyData_t, pLimitData) == 12);
static_assert(offsetof(SMCKeyData_t, pLimitData) + offsetof(SMCKeyData_pLimitData_t, version) == 12);
static_assert(offsetof(SMCKeyData_t, pLimitData) + offsetof(SMCKeyData_pLimitData_t, length) == 14);
static_assert(offsetof(SMCKeyData_t, pLimitData) + offsetof(SMCKeyData_pLimitData_t, cpuPLimit) == 16);
static_assert(offsetof(SMCKeyData_t, pLimitData) + offsetof(SMCKeyData_pLimitData_t, gpuPLimit) == 20);
static_assert(offsetof(SMCKeyData_t, pLimitData) + offsetof(SMCKeyData_pLimitData_t, memPLimit) == 24);
static_assert(offsetof(SMCKeyData_t, keyInfo) == 28);
static_assert(offsetof(SMCKeyData_t, keyInfo) + offsetof(SMCKeyData_keyInfo_t, dataSize) == 28);
static_assert(offsetof(SMCKeyData_t, keyInfo) + offsetof(SMCKeyData_keyInfo_t, dataType) == 32);
static_assert(offsetof(SMCKeyData_t, keyInfo) + offsetof(SMCKeyData_keyInfo_t, dataAttributes) == 36);
static_assert(offsetof(SMCKeyData_t, padding) == 38);
static_assert(offsetof(SMCKeyData_t, result) == 40);
static_assert(offsetof(SMCKeyData_t, status) == 41);
static_assert(offsetof(SMCKeyData_t, data8) == 42);
static_assert(offsetof(SMCKeyData_t, data32) == 44);
static_assert(offsetof(SMCKeyData_t, bytes) == 48);

// Four characters as a key or type number, the first in the most significant byte.
constexpr std::uint32_t smcFourCC(const char* text) {
  // Each character goes through uint8_t first, so one above 127 cannot sign-extend into the higher
  // bytes. Exactly four are read, so `text` needs at least four. Example: "TC0P" gives 0x54433050.
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

}  // namespace tw
