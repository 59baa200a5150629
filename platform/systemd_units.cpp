#include "platform/systemd_units.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/locations.h"
#include "platform/memory_statistics.h"
#include "platform/process.h"

namespace tw::platform {
namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct UnitFileInfo {
  bool installable = false;
  std::string description;
};

UnitFileInfo readUnitFile(const std::string& path) {
  UnitFileInfo info;
  auto text = readSmallFile(path);
  if (!text || text->size() > (1 << 20)) return info;
  std::string group;
  for (const auto& raw : lines(*text)) {
    std::string line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      group = line;
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (group == "[Unit]" && key == "Description") info.description = value;
    if (group == "[Install]" && (key == "WantedBy" || key == "RequiredBy" || key == "UpheldBy") && !value.empty()) {
      info.installable = true;
    }
  }
  return info;
}

std::vector<std::string> systemctlArguments(UnitScope scope, std::vector<std::string> args) {
  if (scope == UnitScope::user) args.insert(args.begin(), "--user");
  return args;
}

}  // namespace

bool systemdIsRunning() {
  struct stat st{};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> unitFolders(UnitScope scope) {
  if (scope == UnitScope::system) {
    return {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system", "/lib/systemd/system",
            "/usr/lib/systemd/system"};
  }
  std::vector<std::string> folders;
  folders.push_back(Locations::userConfig() + "/systemd/user");
  for (const char* folder : {"/etc/systemd/user", "/usr/local/lib/systemd/user", "/usr/lib/systemd/user",
                             "/lib/systemd/user"}) {
    folders.push_back(folder);
  }
  return folders;
}

bool isValidUnitName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '-' || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
              c == '_' || c == '.' || c == '\\' || c == '@';
    if (!ok) return false;
  }
  for (const char* suffix : {".service", ".timer", ".socket", ".path", ".target", ".mount"}) {
    if (endsWith(name, suffix)) return true;
  }
  return false;
}

std::vector<SystemdUnit> installableUnits(UnitScope scope, const std::vector<std::string>& folders) {
  std::vector<SystemdUnit> units;
  std::vector<std::string> seen;
  for (const auto& folder : folders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (!(endsWith(name, ".service") || endsWith(name, ".timer")) || name.find("@.") != std::string::npos) continue;
      if (!isValidUnitName(name) || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);  // a higher folder's file, even masked, hides the lower ones
      const std::string path = folder + "/" + name;
      char target[16] = {};
      ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == "/dev/null") continue;
      UnitFileInfo info = readUnitFile(path);
      if (!info.installable) continue;
      units.push_back({name, path, scope, info.description});
    }
  }
  return units;
}

std::map<std::string, std::string> unitFileStatesFromText(const std::string& listing) {
  std::map<std::string, std::string> states;
  for (const auto& line : lines(listing)) {
    std::string text = trim(line);
    std::size_t space = text.find_first_of(" \t");
    if (space == std::string::npos) continue;
    std::string name = text.substr(0, space);
    std::string rest = trim(text.substr(space));
    std::string state = rest.substr(0, rest.find_first_of(" \t"));
    if (isValidUnitName(name) && !state.empty()) states[name] = state;
  }
  return states;
}

std::optional<std::map<std::string, std::string>> unitFileStates(UnitScope scope) {
  auto result = runProcess(SystemPrograms::path("systemctl"),
                           systemctlArguments(scope, {"list-unit-files", "--no-legend", "--no-pager",
                                                      "--type=service,timer"}),
                           ProcessOptions{true, false, false});
  if (!result.succeeded()) return std::nullopt;
  return unitFileStatesFromText(result.output);
}

std::optional<std::string> unitFileState(UnitScope scope, const std::string& name) {
  if (!isValidUnitName(name)) return std::nullopt;
  auto result = runProcess(SystemPrograms::path("systemctl"), systemctlArguments(scope, {"is-enabled", "--", name}),
                           ProcessOptions{true, false, false});
  std::string state = trim(result.output.substr(0, result.output.find('\n')));
  if (!result.launched || state.empty()) return std::nullopt;
  return state;
}

bool unitStateIsEnabled(const std::string& state) {
  return state == "enabled" || state == "enabled-runtime" || state == "linked" || state == "linked-runtime" ||
         state == "alias";
}

bool setUnitEnabled(UnitScope scope, const std::string& name, bool enabled, std::string* error) {
  if (!isValidUnitName(name)) {
    if (error) *error = "not a unit name: " + name;
    return false;
  }
  const std::string verb = enabled ? "enable" : "disable";
  ProcessResult result;
  if (scope == UnitScope::user) {
    result = runProcess(SystemPrograms::path("systemctl"), {"--user", verb, "--", name},
                        ProcessOptions{true, true, false});
  } else if (::geteuid() == 0) {
    result = runProcess(SystemPrograms::path("systemctl"), {verb, "--", name}, ProcessOptions{true, true, false});
  } else {
    result = runProcess(SystemPrograms::path("pkexec"), {SystemPrograms::path("systemctl"), verb, "--", name},
                        ProcessOptions{true, true, false});
  }
  if (result.succeeded()) return true;
  if (error) *error = result.launched ? trim(result.output) : result.error;
  if (error && error->empty()) *error = "systemctl " + verb + " " + name + " failed";
  return false;
}

}  // namespace tw::platform
