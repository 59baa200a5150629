/*
 * Reads sensor values through a shared hardware connection and turns them into numbers, and picks
 * a CPU temperature. The connection is opened once when shared() first builds the instance. read()
 * makes two calls per key, first for the key's size and type and then for its bytes. decode()
 * turns those bytes into a double by type, and getValue() chains the two. CPU temperature comes
 * either from fixed key lists over that connection or from the platform's named sensor map.
 */
#include "core/monitor/smc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/monitor/smc_keys.h"
#include "platform/hardware_sensors.h"

namespace tw {
namespace {

std::string fourCharacters(std::uint32_t value) {
  char text[5];
  _ultostr(text, value);
  // Keeps exactly the first four characters of the five-byte buffer.
  return std::string(text, 4);
}

// Reads `size` bytes most significant first: {0x01, 0x02} gives 258.
std::uint32_t bigEndian(const std::uint8_t* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Signed-less fixed point: the 16-bit number times 2^-fractionBits.
struct FixedPointType {
  const char* name;
  int fractionBits;
};
// Each entry divides the 16-bit big-endian value by 2^fractionBits: for sp78, bytes 0x1A 0x80 give
// 6784 / 256 = 26.5.
constexpr FixedPointType kFixedPointTypes[] = {
    {"sp1e", 14}, {"sp3c", 12}, {"sp5b", 11}, {"sp5a", 10}, {"sp78", 8},
    {"sp87", 7},  {"sp96", 6},  {"spb4", 4},  {"spf0", 0},
};

bool containsText(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

SMC& SMC::shared() {
  // A function-local static is built once, on the first call, and closed by its destructor at
  // exit.
  static SMC instance;
  return instance;
}

SMC::SMC() {
  platform::SMCStatus status = platform::smcOpen(&conn);
  // A failed open is only logged; the constructor still completes.
  if (status == platform::kSMCNoDevice) {
    std::printf("Error IOIteratorNext(): %s\n", platform::smcStatusText(status).c_str());
  } else if (status != platform::kSMCSuccess) {
    std::printf("Error IOServiceOpen(): %s\n", platform::smcStatusText(status).c_str());
  }
}

SMC::~SMC() {
  if (conn != 0 && close() != platform::kSMCSuccess) std::printf("error close smc connection: unknown error\n");
}

std::int32_t SMC::close() {
  // conn of 0 marks the connection closed; resetting it here makes a second close return
  // kSMCNotOpen.
  if (conn == 0) return platform::kSMCNotOpen;
  platform::SMCStatus status = platform::smcClose(conn);
  conn = 0;
  return status;
}

platform::SMCStatus SMC::call(const SMCKeyData_t& input, SMCKeyData_t& output) {
  return SMCCall2(kSMCHandleYPCEvent, &input, &output, conn);
}

std::optional<SMC::RawValue> SMC::read(const std::string& key) {
  // Keys must be exactly four characters, because they are packed into a four-character code.
  if (key.size() != 4) return std::nullopt;
  SMCKeyData_t input{};
  SMCKeyData_t output{};
  input.key = smcFourCC(key.c_str());
  input.data8 = kSMCCmdReadKeyInfo;
  platform::SMCStatus status = call(input, output);
  if (status != platform::kSMCSuccess) {
    std::printf("Error read(): %s\n", platform::smcStatusText(status).c_str());
    return std::nullopt;
  }
  RawValue value;
  value.dataSize = output.keyInfo.dataSize;
  value.dataType = fourCharacters(output.keyInfo.dataType);

  // The second request must carry the size reported by the first, so the two calls cannot be
  // swapped or merged.
  input.keyInfo.dataSize = value.dataSize;
  input.data8 = kSMCCmdReadBytes;
  // The output is cleared so nothing from the key-info reply shows up in the byte reply.
  output = SMCKeyData_t{};
  status = call(input, output);
  if (status != platform::kSMCSuccess) {
    std::printf("Error read(): %s\n", platform::smcStatusText(status).c_str());
    return std::nullopt;
  }
  std::memcpy(value.bytes, output.bytes, sizeof(SMCBytes_t));
  return value;
}

std::optional<double> SMC::decode(const std::string& dataType, const std::uint8_t* bytes, std::uint32_t dataSize,
                                  const std::string& key) {
  // An all-zero reading counts as no reading, except for the three listed keys, where zero stays a
  // value. The size is capped at the buffer, and a dataSize of 0 skips the check.
  const std::uint32_t size = std::min<std::uint32_t>(dataSize, sizeof(SMCBytes_t));
  if (size > 0 && std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; }) && key != "FS! " &&
      key != "F0Md" && key != "F1Md") {
    return std::nullopt;
  }
  // The integer types are big-endian; ui8 takes only the first byte.
  if (dataType == "ui8 ") return bytes[0];
  if (dataType == "ui16") return bigEndian(bytes, 2);
  if (dataType == "ui32") return bigEndian(bytes, 4);
  for (const auto& type : kFixedPointTypes) {
    if (dataType == type.name) return static_cast<double>(bigEndian(bytes, 2)) / std::ldexp(1.0, type.fractionBits);
  }
  // flt bytes are copied as stored, with no byte swap.
  if (dataType == "flt ") {
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  // The first byte's bits sit above the second byte's top six bits: bytes 0x20 0x04 give (32 << 6)
  // | 1 = 2049.
  if (dataType == "fpe2") return static_cast<double>((static_cast<unsigned>(bytes[0]) << 6) | (bytes[1] >> 2));
  // Any type not listed gives no value.
  return std::nullopt;
}

std::optional<double> SMC::getValue(const std::string& key) {
  auto value = read(key);
  if (!value) return std::nullopt;
  return decode(value->dataType, value->bytes, value->dataSize, key);
}

std::optional<std::string> SMC::getStringValue(const std::string& key) {
  auto value = read(key);
  if (!value) return std::nullopt;
  // Only the "{fds" type is read as text; any other type is logged and refused.
  if (value->dataType != "{fds") {
    std::printf("unsupported data type %s for key: %s\n", value->dataType.c_str(), key.c_str());
    return std::nullopt;
  }
  std::string text;
  // Takes bytes 4 through 15, twelve characters, copying any zero bytes into the string as well.
  for (int i = 4; i <= 15; ++i) text.push_back(static_cast<char>(value->bytes[i]));
  return text;
}

std::vector<std::string> SMC::getAllKeys() {
  auto count = getValue("#KEY");
  if (!count) {
    std::printf("ERROR no keys count found\n");
    return {};
  }
  std::vector<std::string> keys;
  // The count is the decoded value of "#KEY". An index whose call fails is skipped, so fewer keys
  // than the count can come back.
  const auto total = static_cast<std::uint32_t>(*count);
  for (std::uint32_t index = 0; index < total; ++index) {
    SMCKeyData_t input{};
    SMCKeyData_t output{};
    input.data8 = kSMCCmdReadIndex;
    input.data32 = index;
    if (call(input, output) != platform::kSMCSuccess) continue;
    keys.push_back(fourCharacters(output.key));
  }
  return keys;
}

double getUniversalCPUTemperature() {
  SMC& smc = SMC::shared();
  // The first key whose reading is below 110 wins, in the order listed.
  for (const char* key : {"TC0D", "TC0E", "TC0F", "TC0P", "TC0H", "TCAD"}) {
    auto value = smc.getValue(key);
    if (value && *value < 110.0) return *value;
  }
  static constexpr const char* kPlatformSensors[] = {
      "Tp0T", "Tp0H", "Tp0L", "Tp0P", "Tp0X", "Tp0b", "Tp0j", "Tp0r", "Tp0f", "Tp0n", "Tp0A", "Tp0D",
      "Tp0E", "Tp01", "Tp02", "Tp05", "Tp06", "Tp09", "Tf04", "Tf09", "Tf0A", "Tf0B", "Tf0D", "Tf0E",
      "Tf44", "Tf49", "Tf4A", "Tf4B", "Tf4D", "Tf4E", "Te05", "Te0L", "Te0P", "Te0S"};
  static_assert(std::size(kPlatformSensors) == 34);
  double sum = 0;
  int count = 0;
  for (const char* key : kPlatformSensors) {
    auto value = smc.getValue(key);
    // When no first-list key qualifies, this averages every sensor that reads between 10 and 120;
    // with none in range the result is −1.
    if (value && *value >= 10.0 && *value <= 120.0) {
      sum += *value;
      ++count;
    }
  }
  return count > 0 ? sum / count : -1.0;
}

std::optional<std::map<std::string, double>> SilliconTemperatureDictionary() {
  auto sensors = platform::readTemperatureSensors();
  // An empty sensor map gives no result at all, so callers can tell "no sensors" from readings.
  if (sensors.empty()) return std::nullopt;
  return sensors;
}

float cpuTemperatureFromSensors(const std::map<std::string, double>& sensors) {
  // The largest finite value among the sensors whose name contains any of `parts`. The break
  // counts each sensor once even when several parts match.
  auto hottest = [&](std::initializer_list<const char*> parts) -> std::optional<double> {
    std::optional<double> best;
    for (const auto& [name, value] : sensors) {
      if (!std::isfinite(value)) continue;
      for (const char* part : parts) {
        if (containsText(name, part)) {
          best = best ? std::max(*best, value) : value;
          break;
        }
      }
    }
    return best;
  };
  // Each group is tried only when the ones before it matched nothing. So with "k10temp Tdie" at 60
  // and "k10temp Tctl" at 70 the result is 60, because the Tdie group comes first.
  if (auto clusters = hottest({"pACC MTR Temp", "eACC MTR Temp"})) return static_cast<float>(*clusters);
  if (auto die = hottest({"PMU tdie"})) return static_cast<float>(*die);
  // Linux drivers. On AMD, Tdie is the die's temperature; Tctl, the fan control
  // value, carries an offset of up to 27 degrees on some models and stands in only
  // where there is no Tdie.
  if (auto die = hottest({"k10temp Tdie", "zenpower Tdie"})) return static_cast<float>(*die);
  // Intel's package sensor, AMD's control value, the thermal zones of the CPU package or SoC.
  if (auto package = hottest({"coretemp Package id", "k10temp Tctl", "zenpower Tctl", "x86_pkg_temp", "cpu_thermal",
                              "cpu-thermal"})) {
    return static_cast<float>(*package);
  }
  // 0 when no sensor name matches any group, the same value getSilliconCPUTemperature gives when
  // there are no sensors.
  return 0.0f;
}

float getSilliconCPUTemperature() {
  auto sensors = SilliconTemperatureDictionary();
  if (!sensors) return 0.0f;
  return cpuTemperatureFromSensors(*sensors);
}

}  // namespace tw
