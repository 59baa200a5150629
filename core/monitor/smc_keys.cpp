/*
 * Exchanges whole 80-byte records with the system management controller through SMCCall2, which
 * treats a short reply or a non-zero result byte as failure. Reading a key takes two exchanges:
 * first its size and type, looked up in a process-wide cache before asking, then its bytes.
 * SMCReadKey uses the process-wide connection slot, so SMCOpen must come before it and SMCClose
 * after, as GetCPUTemperature and GetFans do. The remaining functions turn the big-endian bytes
 * into numbers by type.
 */
#include "core/monitor/smc_keys.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace tw {
namespace {

// Entries are never evicted: once 100 keys are cached, any other key is asked of the controller on
// every read.
constexpr std::size_t kKeyInfoCacheSize = 100;

struct KeyInfoCacheEntry {
  std::uint32_t key;
  SMCKeyData_keyInfo_t info;
};

struct KeyInfoCache {
  std::mutex mutex;
  std::vector<KeyInfoCacheEntry> entries;
};

KeyInfoCache& keyInfoCache() {
  static KeyInfoCache cache;
  return cache;
}

// 0 means no connection. SMCOpen overwrites the slot without closing what it held, and SMCClose
// always resets it to 0.
platform::SMCConnection& sharedConnection() {
  static platform::SMCConnection connection = 0;
  return connection;
}

// The second character of each fan's keys, so at most 20 fans are read whatever count the
// controller reports.
constexpr const char* kFanCharacters = "0123456789ABCDEFGHIJ";

}  // namespace

SMCStatus SMCOpen() {
  platform::SMCConnection connection = 0;
  SMCStatus status = platform::smcOpen(&connection);
  if (status == platform::kSMCNoDevice) {
    std::printf("Error: no SMC found\n");
    return status;
  }
  if (status != platform::kSMCSuccess) {
    std::printf("Error: IOServiceOpen() = %08x\n", static_cast<unsigned>(status));
    return status;
  }
  sharedConnection() = connection;
  return platform::kSMCSuccess;
}

SMCStatus SMCClose() {
  SMCStatus status = platform::smcClose(sharedConnection());
  sharedConnection() = 0;
  return status;
}

SMCStatus SMCCall2(std::uint32_t selector, const SMCKeyData_t* input, SMCKeyData_t* output,
                   platform::SMCConnection connection) {
  std::size_t outputSize = sizeof(SMCKeyData_t);
  SMCStatus status = platform::smcCallStructMethod(connection, selector, input, sizeof(SMCKeyData_t), output,
                                                   &outputSize);
  if (status != platform::kSMCSuccess) return status;
  // `outputSize` comes back as the size written. Anything but a full record, or a non-zero result
  // byte, becomes kSMCError, so no caller uses a partial reply.
  if (outputSize != sizeof(SMCKeyData_t) || output->result != 0) return platform::kSMCError;
  return platform::kSMCSuccess;
}

SMCStatus SMCGetKeyInfo(std::uint32_t key, SMCKeyData_keyInfo_t* keyInfo, platform::SMCConnection connection) {
  auto& cache = keyInfoCache();
  {
    // The lock is not held across the exchange, so two threads may both ask for one key; the
    // recheck below caches it once.
    std::lock_guard lock(cache.mutex);
    for (const auto& entry : cache.entries) {
      if (entry.key == key) {
        *keyInfo = entry.info;
        return platform::kSMCSuccess;
      }
    }
  }
  SMCKeyData_t input{};
  SMCKeyData_t output{};
  input.key = key;
  input.data8 = kSMCCmdReadKeyInfo;
  SMCStatus status = SMCCall2(kSMCHandleYPCEvent, &input, &output, connection);
  if (status != platform::kSMCSuccess) return status;
  *keyInfo = output.keyInfo;
  std::lock_guard lock(cache.mutex);
  bool cached = false;
  for (const auto& entry : cache.entries) cached = cached || entry.key == key;
  if (!cached && cache.entries.size() < kKeyInfoCacheSize) cache.entries.push_back({key, output.keyInfo});
  return platform::kSMCSuccess;
}

SMCStatus SMCReadKey2(const char* key, SMCVal_t* val, platform::SMCConnection connection) {
  // Zeroing first means any failure leaves `dataSize` 0, which SMCFloatFromVal turns into -1. Only
  // the first four characters of a longer key are used.
  std::memset(val, 0, sizeof *val);
  if (!key || std::strlen(key) < 4) return platform::kSMCBadArgument;
  SMCKeyData_t input{};
  SMCKeyData_t output{};
  input.key = smcFourCC(key);
  std::memcpy(val->key, key, 4);
  val->key[4] = '\0';

  SMCKeyData_keyInfo_t info{};
  SMCStatus status = SMCGetKeyInfo(input.key, &info, connection);
  if (status != platform::kSMCSuccess) return status;
  val->dataSize = info.dataSize;
  _ultostr(val->dataType, info.dataType);

  // The bytes request carries the size from the key information. All 32 bytes are copied whatever
  // that size.
  input.keyInfo.dataSize = val->dataSize;
  input.data8 = kSMCCmdReadBytes;
  status = SMCCall2(kSMCHandleYPCEvent, &input, &output, connection);
  if (status != platform::kSMCSuccess) return status;
  std::memcpy(val->bytes, output.bytes, sizeof(SMCBytes_t));
  return platform::kSMCSuccess;
}

SMCStatus SMCReadKey(const char* key, SMCVal_t* val) { return SMCReadKey2(key, val, sharedConnection()); }

// Example with base 10: bytes 0x01 0x02 and size 2 give (1 << 8) + 2 = 258. Leading bytes beyond
// the last four are skipped.
std::uint32_t _strtoul(const char* bytes, int size, int base) {
  std::uint32_t total = 0;
  for (int i = 0; i < size; ++i) {
    const int shift = (size - 1 - i) * 8;
    if (shift >= 32) continue;
    if (base == 16) {
      total += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i]))) << shift;
    } else {
      total += static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << shift;
    }
  }
  return total;
}

void _ultostr(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
  out[4] = '\0';
}

// Example with fpe2 (e 2): bytes 0x1F 0x40 give 31 × 64 + (0x40 >> 2) = 2000. The low two bits of
// the last byte then add quarters, here 0.
float _strtof(const unsigned char* bytes, int size, int e) {
  if (size <= 0) return 0;
  float total = 0;
  for (int i = 0; i < size; ++i) {
    if (i == size - 1) {
      total += static_cast<float>(bytes[i] >> e);
    } else {
      total += static_cast<float>(static_cast<std::uint64_t>(bytes[i]) << ((size - 1 - i) * (8 - e)));
    }
  }
  total += static_cast<float>(bytes[size - 1] & 0x03) * 0.25f;
  return total;
}

float SMCFloatFromVal(const SMCVal_t& val) {
  if (val.dataSize == 0) return -1;
  // Type and size must both match. "flt " bytes are copied in the machine's own order.
  if (std::strcmp(val.dataType, "flt ") == 0 && val.dataSize == 4) {
    float value;
    std::memcpy(&value, val.bytes, sizeof value);
    return value;
  }
  if (std::strcmp(val.dataType, "fpe2") == 0 && val.dataSize == 2) return _strtof(val.bytes, 2, 2);
  if (std::strcmp(val.dataType, "ui16") == 0 && val.dataSize == 2) {
    return static_cast<float>((static_cast<unsigned>(val.bytes[0]) << 8) | val.bytes[1]);
  }
  if (std::strcmp(val.dataType, "ui8 ") == 0 && val.dataSize == 1) return static_cast<float>(val.bytes[0]);
  return -1;
}

// Example: bytes 0x2A 0x80 are 10880 / 256 = 42.5.
float SMCGetSP78(const SMCVal_t& val) {
  const unsigned value = (static_cast<unsigned>(val.bytes[0]) << 8) | val.bytes[1];
  return static_cast<float>(value) / 256.0f;
}

float GetCPUTemperature() {
  // The connection is closed before decoding. -1 means the open or read failed, or the type is not
  // two-byte sp78.
  if (SMCOpen() != platform::kSMCSuccess) return -1;
  SMCVal_t val{};
  SMCStatus status = SMCReadKey("TC0P", &val);
  SMCClose();
  if (status == platform::kSMCSuccess && std::strcmp(val.dataType, "sp78") == 0 && val.dataSize == 2) {
    return SMCGetSP78(val);
  }
  return -1;
}

std::optional<std::vector<Fan>> GetFans() {
  if (SMCOpen() != platform::kSMCSuccess) return std::nullopt;
  SMCVal_t val{};
  if (SMCReadKey("FNum", &val) != platform::kSMCSuccess) {
    SMCClose();
    return std::nullopt;
  }
  const std::uint32_t count =
      _strtoul(reinterpret_cast<const char*>(val.bytes), static_cast<int>(std::min<std::uint32_t>(val.dataSize, 32)), 10);
  std::vector<Fan> fans;
  const std::uint32_t named = static_cast<std::uint32_t>(std::strlen(kFanCharacters));
  for (std::uint32_t i = 0; i < count && i < named; ++i) {
    const char c = kFanCharacters[i];
    char key[8];
    Fan fan;
    std::snprintf(key, sizeof key, "F%cID", c);
    SMCReadKey(key, &val);
    std::snprintf(key, sizeof key, "F%cAc", c);
    SMCReadKey(key, &val);
    // These reads are unchecked: a failed one leaves `val` zeroed, so that speed becomes -1.
    fan.actualSpeed = SMCFloatFromVal(val);
    std::snprintf(key, sizeof key, "F%cMn", c);
    SMCReadKey(key, &val);
    fan.minimumSpeed = SMCFloatFromVal(val);
    std::snprintf(key, sizeof key, "F%cMx", c);
    SMCReadKey(key, &val);
    fan.maximumSpeed = SMCFloatFromVal(val);
    fans.push_back(fan);
  }
  SMCClose();
  return fans;
}

// Afterwards, the next read of each key asks the controller for its information again.
void SMCClearKeyInfoCache() {
  std::lock_guard lock(keyInfoCache().mutex);
  keyInfoCache().entries.clear();
}

std::size_t SMCKeyInfoCacheCount() {
  std::lock_guard lock(keyInfoCache().mutex);
  return keyInfoCache().entries.size();
}

}  // namespace tw
