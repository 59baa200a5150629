/*
 * Reads temperatures and fan speeds from a sysfs tree rooted at `sysRoot`. Helpers list a folder's
 * entries by prefix in natural order, pick the channel numbers out of "<kind>K_input" names, and
 * parse the leading number of a small file. The two public readers walk the hwmon chip folders
 * with these helpers, and the temperature reader also walks the thermal zones. Temperatures are
 * divided by 1000, and fan speeds are kept as read.
 */
#include "platform/hardware_sensors.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "platform/memory_statistics.h"

namespace tw::platform {
namespace {

// An unopenable folder yields an empty list.
std::vector<std::string> entriesWithPrefix(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // rfind at position 0 matches only a prefix, without searching the rest of the name.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  ::closedir(dir);
  // Natural order: hwmon2 before hwmon10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Length first, then text: "hwmon0", "hwmon10" and "hwmon2" sort as hwmon0, hwmon2, hwmon10.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

std::string firstLine(const std::string& text) {
  // Without a newline, find gives npos and substr keeps the whole text.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<double> readNumber(const std::string& path) {
  auto text = readSmallFile(path);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  // strtod skips leading blanks and stops at the first non-number, so "45000\n" gives 45000; only
  // text with no number at all leaves end at the start and counts as unreadable.
  double value = std::strtod(text->c_str(), &end);
  if (end == text->c_str()) return std::nullopt;
  return value;
}

// The K of "tempK_input"-style names of a chip folder.
std::vector<std::string> channelNumbers(const std::string& chip, const std::string& kind) {
  std::vector<std::string> numbers;
  for (const auto& name : entriesWithPrefix(chip, kind)) {
    const std::string suffix = "_input";
    // K must be non-empty, so "temp_input" is skipped.
    if (name.size() <= kind.size() + suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string number = name.substr(kind.size(), name.size() - kind.size() - suffix.size());
    // Only all-digit K is kept: "temp1a_input" is dropped.
    if (number.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(number);
  }
  return numbers;
}

std::string uniqueName(const std::map<std::string, double>& taken, const std::string& name) {
  if (!taken.count(name)) return name;
  // Numbering starts at 2. With "acpitz" and "acpitz #2" already taken, the next one is "acpitz
  // #3".
  for (int n = 2;; ++n) {
    std::string candidate = name + " #" + std::to_string(n);
    if (!taken.count(candidate)) return candidate;
  }
}

}  // namespace

std::map<std::string, double> readTemperatureSensors(const std::string& sysRoot) {
  std::map<std::string, double> sensors;
  const std::string hwmon = sysRoot + "/class/hwmon";
  for (const auto& chipName : entriesWithPrefix(hwmon, "hwmon")) {
    const std::string chip = hwmon + "/" + chipName;
    // An unreadable name file falls back to the folder name, such as "hwmon3".
    std::string label = firstLine(readSmallFile(chip + "/name").value_or(chipName));
    for (const auto& k : channelNumbers(chip, "temp")) {
      auto milli = readNumber(chip + "/temp" + k + "_input");
      if (!milli) continue;
      std::string sensor = firstLine(readSmallFile(chip + "/temp" + k + "_label").value_or(""));
      std::string name = label + " " + (sensor.empty() ? "temp" + k : sensor);
      // A reading of 45000 millidegrees becomes 45.0.
      sensors[uniqueName(sensors, name)] = *milli / 1000.0;
    }
  }
  const std::string thermal = sysRoot + "/class/thermal";
  for (const auto& zoneName : entriesWithPrefix(thermal, "thermal_zone")) {
    const std::string zone = thermal + "/" + zoneName;
    auto milli = readNumber(zone + "/temp");
    if (!milli) continue;
    std::string type = firstLine(readSmallFile(zone + "/type").value_or(zoneName));
    // A type file that exists but is blank also falls back to the folder name.
    if (type.empty()) type = zoneName;
    sensors[uniqueName(sensors, type)] = *milli / 1000.0;
  }
  return sensors;
}

std::vector<FanSensor> readFanSensors(const std::string& sysRoot) {
  std::vector<FanSensor> fans;
  const std::string hwmon = sysRoot + "/class/hwmon";
  for (const auto& chipName : entriesWithPrefix(hwmon, "hwmon")) {
    const std::string chip = hwmon + "/" + chipName;
    std::string label = firstLine(readSmallFile(chip + "/name").value_or(chipName));
    for (const auto& k : channelNumbers(chip, "fan")) {
      auto speed = readNumber(chip + "/fan" + k + "_input");
      if (!speed) continue;
      FanSensor fan;
      std::string sensor = firstLine(readSmallFile(chip + "/fan" + k + "_label").value_or(""));
      fan.name = label + " " + (sensor.empty() ? "fan" + k : sensor);
      fan.actualSpeed = *speed;
      // The minimum and maximum stay empty when their files are missing or unreadable.
      fan.minimumSpeed = readNumber(chip + "/fan" + k + "_min");
      fan.maximumSpeed = readNumber(chip + "/fan" + k + "_max");
      fans.push_back(std::move(fan));
    }
  }
  return fans;
}

}  // namespace tw::platform
