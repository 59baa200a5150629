// Temperature and fan sensors the kernel exposes: hwmon chips
// (/sys/class/hwmon/hwmonN: name, tempK_input/tempK_label in millidegrees Celsius,
// fanK_input/fanK_min/fanK_max in revolutions per minute) and thermal zones
// (/sys/class/thermal/thermal_zoneN: type, temp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// Sensor name → degrees Celsius. hwmon sensors are named "<chip> <label>" ("coretemp
// Package id 0"; "<chip> tempK" without a label); thermal zones by their type
// ("x86_pkg_temp"). A name seen twice gets " #2", " #3", ... Unreadable sensors are left out.
std::map<std::string, double> readTemperatureSensors(const std::string& sysRoot = "/sys");

struct FanSensor {
  std::string name;        // "<chip> <label>" or "<chip> fanK"
  double actualSpeed = 0;  // rpm
  std::optional<double> minimumSpeed;
  std::optional<double> maximumSpeed;
};

// Every readable fan, by chip and index.
std::vector<FanSensor> readFanSensors(const std::string& sysRoot = "/sys");

}  // namespace tw::platform
