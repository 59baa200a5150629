// What the user's session starts: the user's autostart entries (~/.config/autostart)
// and systemd user units (~/.config/systemd/user), each with the program it runs.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/system_tree.h"

namespace tw::platform {

struct StartupFile {
  std::string path;     // host path of the entry or unit file
  std::string program;  // the name of the program it starts ("syncthing")
};

std::vector<StartupFile> userStartupFiles(const SystemTree& tree, const std::string& home);

// The program a unit's text starts: the first word of its first ExecStart=, without the
// prefixes systemd allows there (-, @, +, !, :). Empty when there is none.
std::string unitProgram(std::string_view unitText);

}  // namespace tw::platform
