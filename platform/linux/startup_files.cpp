/*
 * Finds what a user's session starts from the user's own folders: desktop autostart entries, and
 * systemd user units of four kinds, each paired with the base name of the program it runs. A unit
 * file is read up to a size cap, and its program is taken from the first ExecStart= line. Entries
 * and units that name no program are left out.
 */
#include "platform/linux/startup_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/desktop_entries.h"
#include "platform/regular_file.h"

namespace tw::platform {
namespace {

constexpr std::size_t kMaximumUnitSize = 1u << 20;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> regularFiles(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> paths;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return paths;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Hidden names are skipped, and lstat keeps only regular files, so a symbolic link to a unit
    // is not listed.
    if (name.empty() || name.front() == '.' || !endsWith(name, suffix)) continue;
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) paths.push_back(path);
  }
  ::closedir(dir);
  // Sorted so that the result does not depend on the order readdir gives.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

std::string unitProgram(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view key = "ExecStart=";
    // Blanks may come before the key but not before "=", so "ExecStart = x" does not match.
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && std::string_view("-@+!: \t").find(line.front()) != std::string_view::npos) line.remove_prefix(1);
    const std::size_t space = line.find_first_of(" \t\r");
    return std::string(baseName(line.substr(0, space)));
  }
  return {};
}

std::vector<StartupFile> userStartupFiles(const SystemTree& tree, const std::string& home) {
  std::vector<StartupFile> files;
  for (const auto& entry : readApplicationsFolder(tree, home + "/.config/autostart", true)) {
    if (!entry.program.empty()) files.push_back({entry.path, std::string(baseName(entry.program))});
  }
  for (const char* suffix : {".service", ".timer", ".socket", ".path"}) {
    for (const auto& path : regularFiles(home + "/.config/systemd/user", suffix)) {
      auto text = readRegularFile(path, kMaximumUnitSize);
      if (!text) continue;
      std::string program = unitProgram(*text);
      if (!program.empty()) files.push_back({path, std::move(program)});
    }
  }
  return files;
}

}  // namespace tw::platform
