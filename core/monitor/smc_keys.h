// Reading the system management controller key by key through a connection the
// caller opens and closes around each reading (SMCOpen ... SMCClose). Key
// information is cached process-wide, up to 100 keys. Every failure ends in a
// status other than 0 or a sentinel value; messages go to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/monitor/smc_key_data.h"
#include "platform/smc_device.h"

namespace tw {

using SMCStatus = platform::SMCStatus;
using UInt32Char_t = char[5];

// A key's value as read: key and type as text, and its raw bytes.
struct SMCVal_t {
  UInt32Char_t key;
  std::uint32_t dataSize;
  UInt32Char_t dataType;
  SMCBytes_t bytes;
};

// A fan's speeds in revolutions per minute.
struct Fan {
  float actualSpeed = 0;
  float minimumSpeed = 0;
  float maximumSpeed = 0;
};

// Opens the first controller into the process-wide connection.
SMCStatus SMCOpen();
SMCStatus SMCClose();
// One exchange of `input` for `output` on `connection`. A reply whose result byte
// is not 0 counts as a failure.
SMCStatus SMCCall2(std::uint32_t selector, const SMCKeyData_t* input, SMCKeyData_t* output,
                   platform::SMCConnection connection);
SMCStatus SMCGetKeyInfo(std::uint32_t key, SMCKeyData_keyInfo_t* keyInfo, platform::SMCConnection connection);
// Reads `key` on the process-wide connection / on `connection`.
SMCStatus SMCReadKey(const char* key, SMCVal_t* val);
SMCStatus SMCReadKey2(const char* key, SMCVal_t* val, platform::SMCConnection connection);

float SMCFloatFromVal(const SMCVal_t& val);
float SMCGetSP78(const SMCVal_t& val);

// "TC0P" in degrees Celsius, or -1.
float GetCPUTemperature();
// Every fan's speeds; none when the fan count cannot be read.
std::optional<std::vector<Fan>> GetFans();

// Big-endian unsigned sum of `size` bytes; with base 16 each byte is sign-extended first.
std::uint32_t _strtoul(const char* bytes, int size, int base);
// The four characters of `value` (first from the most significant byte) and a terminator.
void _ultostr(char* out, std::uint32_t value);
// Unsigned fixed point with `e` fraction bits.
float _strtof(const unsigned char* bytes, int size, int e);

// Forgets the cached key information (tests).
void SMCClearKeyInfoCache();
std::size_t SMCKeyInfoCacheCount();

}  // namespace tw
