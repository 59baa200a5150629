// The system management controller through one long-lived connection, with its
// values decoded by type. Where there is no controller every read gives none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/monitor/smc_key_data.h"
#include "platform/smc_device.h"

namespace tw {

class SMC {
 public:
  // The process-wide instance, opened on first use.
  static SMC& shared();

  SMC();
  ~SMC();
  SMC(const SMC&) = delete;
  SMC& operator=(const SMC&) = delete;

  // Ends the connection; reads after this give none.
  std::int32_t close();
  // The value of a four-character key as a number; none when the key has another
  // length, cannot be read, reads as all zero bytes (except "FS! ", "F0Md", "F1Md")
  // or has a type without a decoding.
  std::optional<double> getValue(const std::string& key);
  // A fan descriptor ("{fds") key's name: the characters of bytes 4 to 15.
  std::optional<std::string> getStringValue(const std::string& key);
  // Every key the controller knows, in index order.
  std::vector<std::string> getAllKeys();

  // Decodes `bytes` of type `dataType` as getValue does (exposed for the readers and tests).
  static std::optional<double> decode(const std::string& dataType, const std::uint8_t* bytes, std::uint32_t dataSize,
                                      const std::string& key);

 private:
  struct RawValue {
    std::uint32_t dataSize = 0;
    std::string dataType;
    SMCBytes_t bytes{};
  };
  std::optional<RawValue> read(const std::string& key);
  platform::SMCStatus call(const SMCKeyData_t& input, SMCKeyData_t& output);

  platform::SMCConnection conn = 0;
};

// The CPU temperature of an Intel machine from the controller: the first usable
// package or die key, else the average of the usable platform sensors; -1 when none.
double getUniversalCPUTemperature();
// Sensor name → degrees Celsius of the machine's temperature sensors; none when
// there are none.
std::optional<std::map<std::string, double>> SilliconTemperatureDictionary();
// The CPU temperature from the sensors: the hottest performance/efficiency cluster,
// else the hottest die sensor, else (names the Linux drivers use) the hottest AMD die
// sensor (Tdie), else the hottest CPU package or control sensor; 0 when there is none.
float getSilliconCPUTemperature();
// The same choice over a given set of sensors.
float cpuTemperatureFromSensors(const std::map<std::string, double>& sensors);

}  // namespace tw
