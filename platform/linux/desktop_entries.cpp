/*
 * Reads freedesktop desktop entries for the scanned system. desktopDataFolders orders the data
 * folders; readDesktopEntries walks each one's applications folder through collectFiles, reads
 * each file with readEntry and parses it with GLib in parseDesktopEntry, keeping the first file of
 * each id and listing later ones as shadowed. execArguments and programOf derive from Exec what an
 * entry runs, and isShownApplication judges whether a person would see it.
 */
#include "platform/linux/desktop_entries.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/regular_file.h"

namespace tw::platform {
namespace {

constexpr const char* kGroup = "Desktop Entry";
constexpr std::size_t kMaximumEntrySize = 1u << 20;
// Folders inside "applications" give ids with dashes; real ones are one level deep.
constexpr int kMaximumDepth = 3;

// A missing key, or a value GLib cannot read, gives an empty string.
std::string stringValue(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
  if (!value) return {};
  std::string text(value);
  g_free(value);
  return text;
}

// A missing key, or a value other than true or false, reads as false.
bool booleanValue(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return value != FALSE;
}

// Only a standalone two-character word is dropped: "%f" goes, "--file=%f" stays whole.
bool isFieldCode(const std::string& word) {
  return word.size() == 2 && word[0] == '%' && std::string_view("fFuUickdDnNvm").find(word[1]) != std::string_view::npos;
}

// Exec's words, quoting undone as the Desktop Entry rules (a subset of the shell's)
// have it, field codes dropped.
std::vector<std::string> execArguments(const std::string& exec) {
  std::vector<std::string> words;
  gint count = 0;
  gchar** argv = nullptr;
  // A line GLib's shell-style parser rejects, such as one with an unclosed quote, gives no words;
  // argv is only freed when parsing succeeded.
  if (exec.empty() || !g_shell_parse_argv(exec.c_str(), &count, &argv, nullptr)) return words;
  for (gint i = 0; i < count; ++i) {
    std::string word(argv[i]);
    if (isFieldCode(word)) continue;
    words.push_back(std::move(word));
  }
  g_strfreev(argv);
  return words;
}

// The first word that is not env, one of its options (with the value of those that
// take one) or a VAR=value assignment.
std::string programOf(const std::vector<std::string>& words) {
  // For "env FOO=1 -u BAR app --x": env is skipped, FOO=1 is an assignment, -u takes BAR as its
  // value, and "app" is returned. With -S the next word is a whole command string, and its first
  // space-separated part is the program.
  std::size_t i = 0;
  if (i < words.size() && baseName(words[i]) == "env") {
    ++i;
    while (i < words.size() && (words[i].find('=') != std::string::npos || words[i].front() == '-')) {
      const std::string& option = words[i++];
      if (option == "-S" || option == "--split-string") {
        // The program is the first word of the string that follows.
        return i < words.size() ? words[i].substr(0, words[i].find(' ')) : std::string();
      }
      if (option == "-u" || option == "--unset" || option == "-C" || option == "--chdir") ++i;
    }
  }
  return i < words.size() ? words[i] : std::string();
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// (id, host path) of every .desktop file below `folder`, depth-first, sorted per folder.
void collectFiles(const std::string& folder, const std::string& prefix, int depth,
                  std::vector<std::pair<std::string, std::string>>& files) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a linked folder is never descended, while a linked .desktop
    // file is still collected.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The top level is depth 0, so subfolders are read three levels down; "kde/foo.desktop" gets
      // id "kde-foo".
      if (depth < kMaximumDepth) collectFiles(path, prefix + name + "-", depth + 1, files);
    } else if (endsWith(name, ".desktop") && name.size() > 8) {
      files.emplace_back(prefix + name.substr(0, name.size() - 8), path);
    }
  }
}

std::optional<DesktopEntry> readEntry(const SystemTree& tree, const std::string& id, const std::string& path) {
  // The path is resolved through the tree before reading, and a file over kMaximumEntrySize is not
  // read.
  auto resolved = tree.resolve(path);
  if (!resolved) return std::nullopt;
  auto text = readRegularFile(*resolved, kMaximumEntrySize);
  if (!text) return std::nullopt;
  return parseDesktopEntry(*text, id, path);
}

}  // namespace

std::vector<DataFolder> desktopDataFolders(const SystemTree& tree, const std::string& home, bool homeFromEnvironment) {
  std::vector<DataFolder> folders;
  // add trims trailing slashes (keeping a lone "/") and ignores a path already present, so a
  // folder keeps the position where it first appeared.
  auto add = [&](std::string path, bool user) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (const auto& known : folders) {
      if (known.path == path) return;
    }
    folders.push_back({std::move(path), user});
  };
  // The environment is consulted only on the live system and only when the home came from it;
  // otherwise the fixed defaults apply.
  const bool environment = homeFromEnvironment && tree.isLive();
  std::string userData = home + "/.local/share";
  if (environment) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, leaving HOME/.local/share.
    if (xdg && xdg[0] == '/') userData = xdg;
  }
  add(userData, true);
  add(userData + "/flatpak/exports/share", true);
  add(tree.hostPath("/var/lib/flatpak/exports/share"), false);
  const char* dirs = environment ? std::getenv("XDG_DATA_DIRS") : nullptr;
  std::string_view list = (dirs && *dirs) ? std::string_view(dirs) : std::string_view("/usr/local/share:/usr/share");
  std::size_t start = 0;
  // Empty entries ("a::b") and relative ones are skipped; after the last entry, start passes the
  // end and the loop stops.
  while (start <= list.size()) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string_view::npos) colon = list.size();
    std::string_view entry = list.substr(start, colon - start);
    if (!entry.empty() && entry.front() == '/') {
      // The user's own folders may be listed again here; they keep their first place.
      add(tree.hostPath(entry), false);
    }
    start = colon + 1;
  }
  add(tree.hostPath("/var/lib/snapd/desktop"), false);
  return folders;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id, std::string path) {
  std::unique_ptr<GKeyFile, void (*)(GKeyFile*)> file(g_key_file_new(), g_key_file_free);
  // Text GLib does not accept as a key file, or one with no [Desktop Entry] group, yields none.
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  if (!g_key_file_has_group(file.get(), kGroup)) return std::nullopt;
  DesktopEntry entry;
  entry.id = std::move(id);
  entry.path = std::move(path);
  entry.type = stringValue(file.get(), "Type");
  entry.name = stringValue(file.get(), "Name");
  entry.noDisplay = booleanValue(file.get(), "NoDisplay");
  entry.hidden = booleanValue(file.get(), "Hidden");
  entry.tryExec = stringValue(file.get(), "TryExec");
  entry.exec = stringValue(file.get(), "Exec");
  entry.startupWMClass = stringValue(file.get(), "StartupWMClass");
  entry.flatpakID = stringValue(file.get(), "X-Flatpak");
  entry.snapName = stringValue(file.get(), "X-SnapInstanceName");
  entry.appImageName = stringValue(file.get(), "X-AppImage-Name");
  entry.arguments = execArguments(entry.exec);
  entry.program = programOf(entry.arguments);
  return entry;
}

// Unlike readDesktopEntries, ids are not merged and dataFolder stays empty.
std::vector<DesktopEntry> readApplicationsFolder(const SystemTree& tree, const std::string& folder, bool user) {
  std::vector<std::pair<std::string, std::string>> files;
  collectFiles(folder, "", 0, files);
  std::vector<DesktopEntry> entries;
  for (const auto& [id, path] : files) {
    if (auto entry = readEntry(tree, id, path)) {
      entry->userEntry = user;
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::vector<DesktopEntry> readDesktopEntries(const SystemTree& tree, const std::vector<DataFolder>& folders) {
  std::vector<DesktopEntry> entries;
  std::map<std::string, std::size_t> byID;
  for (const auto& folder : folders) {
    std::vector<std::pair<std::string, std::string>> files;
    collectFiles(folder.path + "/applications", "", 0, files);
    for (const auto& [id, path] : files) {
      // A file whose id an earlier readable file already holds is only recorded as shadowed by it.
      if (auto known = byID.find(id); known != byID.end()) {
        entries[known->second].shadowed.push_back(path);
        continue;
      }
      auto entry = readEntry(tree, id, path);
      if (!entry) continue;  // unreadable: a later folder's file of that id may serve
      entry->dataFolder = folder.path;
      entry->userEntry = folder.user;
      byID.emplace(id, entries.size());
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

bool isShownApplication(const DesktopEntry& entry, const SystemTree& tree, const std::string& home) {
  // TryExec is looked up as a program for this home; a named one that is not found hides the
  // entry.
  if (entry.type != "Application" || entry.noDisplay || entry.hidden) return false;
  return entry.tryExec.empty() || tree.findProgram(entry.tryExec, home).has_value();
}

}  // namespace tw::platform
