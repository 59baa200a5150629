// Desktop entries (the freedesktop Desktop Entry specification): the .desktop files in
// the "applications" folder of every data folder, the user's first. A file's id is its
// path below that folder with "/" turned into "-"; the first data folder that has an
// id decides it, so a user's copy hides or overrides a system one. The files are read
// with GLib's key-file reader, the parser desktop entries were made for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/system_tree.h"

namespace tw::platform {

struct DesktopEntry {
  std::string id;          // "org.gnome.Calculator" (the file id without ".desktop")
  std::string path;        // host path of the file in effect
  std::string dataFolder;  // host path of the data folder it came from (".../share")
  bool userEntry = false;  // from the user's own data folder
  std::string type;        // Type=
  std::string name;        // Name= (unlocalised)
  bool noDisplay = false;  // NoDisplay=true
  bool hidden = false;     // Hidden=true: treated as deleted
  std::string tryExec;     // TryExec=
  std::string exec;        // Exec= as written
  std::string startupWMClass;
  std::string flatpakID;     // X-Flatpak=
  std::string snapName;      // X-SnapInstanceName=
  std::string appImageName;  // X-AppImage-Name=
  // The words of Exec, field codes (%f, %U, ...) dropped; empty when it does not parse.
  std::vector<std::string> arguments;
  // What Exec runs: its first word, past "env" and its VAR=value assignments.
  std::string program;
  // Host paths of files of the same id in later data folders, which this one hides.
  std::vector<std::string> shadowed;
};

// One data folder whose "applications" folder holds entries.
struct DataFolder {
  std::string path;  // host path (".../share")
  bool user = false;
};

// The data folders in precedence order: the user's ($XDG_DATA_HOME on the live system
// for the user's own home, else HOME/.local/share), the user's and the system's flatpak
// exports, $XDG_DATA_DIRS on the live system (/usr/local/share and /usr/share
// otherwise), and snapd's desktop folder.
std::vector<DataFolder> desktopDataFolders(const SystemTree& tree, const std::string& home, bool homeFromEnvironment);

// A desktop entry from the text of a file; none when it is not a key file with a
// [Desktop Entry] group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id, std::string path);

// Every entry in effect, one per id, in the order of the folders, then by id.
std::vector<DesktopEntry> readDesktopEntries(const SystemTree& tree, const std::vector<DataFolder>& folders);

// Whether the entry is an application a person would see: of type Application, neither
// NoDisplay nor Hidden, and its TryExec program (when it names one) present.
bool isShownApplication(const DesktopEntry& entry, const SystemTree& tree, const std::string& home);

// The entries of one applications folder (a host path), without precedence: for the
// user's own entries, which the leftover search reads on their own.
std::vector<DesktopEntry> readApplicationsFolder(const SystemTree& tree, const std::string& folder, bool user);

}  // namespace tw::platform
