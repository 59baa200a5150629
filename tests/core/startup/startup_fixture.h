// A prepared volume for startup-item tests: a root laid out like a macOS volume, a
// home folder, and stand-ins for "id" and "launchctl" that keep launchd's disabled
// map in a file and log every call.
#pragma once

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/locations.h"
#include "tests/support/temp_dir.h"

namespace tw::test {

// Builds a dictionary whose values are all strings and returns its XML text; the buffer from
// plist_to_xml is freed here, so the returned string holds its own copy.
inline std::string plistXML(std::initializer_list<std::pair<const char*, const char*>> values) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : values) plist_dict_set_item(dict, key, plist_new_string(value));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &data, &length);
  std::string text(data, length);
  std::free(data);
  plist_free(dict);
  return text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Puts a shell line before the body and makes the file executable, so the path can be run as a
// program.
inline void writeScript(const TempDir& dir, const std::string& relative, const std::string& body) {
  const std::string path = dir.writeFile(relative, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

class StartupVolume {
 public:
  StartupVolume() {
    platform::Locations::setRoot(dir / "vol");
    platform::Locations::setHome(dir / "vol/Users/ann");
    dir.makeDir("vol/Users/ann/Library");
    dir.makeDir("vol/Applications");
    writeScript(dir, "bin/id", "echo 501\n");
    // Appends each call's arguments to bin/log. print-disabled prints bin/state. enable or disable
    // takes the label after the last slash of the second argument, drops any state line quoting
    // that label, then appends one line with it. For example, "disable gui/501/job" leaves the
    // line "job" => disabled.
    writeScript(dir, "bin/launchctl",
                "here=$(dirname \"$0\")\n"
                "echo \"$@\" >> \"$here/log\"\n"
                "case \"$1\" in\n"
                "  print-disabled) cat \"$here/state\" ;;\n"
                "  enable|disable)\n"
                "    label=${2##*/}; word=${1}d\n"
                "    grep -v \"\\\"$label\\\"\" \"$here/state\" > \"$here/state.new\"\n"
                "    printf '\\t\"%s\" => %s\\n' \"$label\" \"$word\" >> \"$here/state.new\"\n"
                "    mv \"$here/state.new\" \"$here/state\" ;;\n"
                "esac\n");
    // Starts with an empty map, so print-disabled has a state file to print before any enable or
    // disable.
    setDisabledMap("disabled services = {\n}\n");
    // Points both programs at the scripts in bin, so the code under test runs them instead of the
    // system's own.
    platform::SystemPrograms::setOverride("id", dir / "bin/id");
    platform::SystemPrograms::setOverride("launchctl", dir / "bin/launchctl");
  }
  // Undoes the overrides and locations set in the constructor, so later tests see the defaults
  // again.
  ~StartupVolume() {
    platform::SystemPrograms::clearOverrides();
    platform::Locations::reset();
  }

  void setDisabledMap(const std::string& output) const { dir.writeFile("bin/state", output); }
  std::string launchctlLog() const { return readText(dir / "bin/log"); }
  void clearLog() const { dir.writeFile("bin/log", ""); }

  std::string vol(const std::string& relative) const { return dir / ("vol/" + relative); }
  // The Label key is written only when label is non-null. Program is always /bin/true. Returns the
  // path that was written.
  std::string agent(const std::string& relative, const char* label) const {
    return dir.writeFile("vol/" + relative, label ? plistXML({{"Label", label}, {"Program", "/bin/true"}})
                                                  : plistXML({{"Program", "/bin/true"}}));
  }
  // An application bundle (Info.plist and executable) at `relative` on the volume.
  std::string bundle(const std::string& relative, const char* id, const char* name) const {
    dir.writeFile("vol/" + relative + "/Contents/Info.plist",
                  plistXML({{"CFBundleIdentifier", id}, {"CFBundleExecutable", "exec"}, {"CFBundleName", name}}));
    dir.writeFile("vol/" + relative + "/Contents/MacOS/exec", 8);
    return vol(relative);
  }

  TempDir dir;
};

}  // namespace tw::test
