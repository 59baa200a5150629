// Desktop autostart entries (the freedesktop autostart convention): .desktop files
// in the user's autostart folder ($XDG_CONFIG_HOME/autostart) and in each system
// folder ($XDG_CONFIG_DIRS/autostart, /etc/xdg/autostart by default). A user file
// overrides a system file of the same name. Whether an entry starts follows the
// autostart and desktop entry specifications: Hidden, OnlyShowIn/NotShowIn against
// the session's desktops, and TryExec. Turning an entry off writes (or edits) the
// user's file with Hidden=true; a system file is never changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct AutostartFolders {
  std::string user;                 // ~/.config/autostart
  std::vector<std::string> system;  // /etc/xdg/autostart, in precedence order
  // The folders of the current user and environment (home from Locations).
  static AutostartFolders current();
};

struct AutostartEntry {
  std::string id;    // the file name ("org.example.Tool.desktop")
  std::string path;  // the file in effect (the user's when there is one)
  bool isUserFile = false;
  std::optional<std::string> systemPath;  // the system file of the same name, if any
  std::string name;                       // Name=
  std::string exec;                       // Exec=
  std::string tryExec;                    // TryExec=: the program that must be installed
  bool hidden = false;                    // Hidden=true
  std::optional<bool> gnomeEnabled;       // X-GNOME-Autostart-enabled= (written back when enabling)
  std::vector<std::string> onlyShowIn;
  std::vector<std::string> notShowIn;
};

// Every entry, user files first by name, then the system-only ones by name.
std::vector<AutostartEntry> readAutostartEntries(const AutostartFolders& folders);
std::optional<AutostartEntry> readAutostartEntry(const AutostartFolders& folders, const std::string& id);

// The desktops named in $XDG_CURRENT_DESKTOP (colon-separated).
std::vector<std::string> currentDesktops();
// Why the entry does not start at login in a session of `desktops` ("it is hidden",
// "it starts only in KDE", ...); none when it starts. It starts unless it is hidden,
// the first of `desktops` named in OnlyShowIn or NotShowIn is in NotShowIn (or none
// is and OnlyShowIn is given), or TryExec names a program that is not installed.
std::optional<std::string> autostartEntryBlocker(const AutostartEntry& entry, const std::vector<std::string>& desktops);
bool autostartEntryStarts(const AutostartEntry& entry, const std::vector<std::string>& desktops);

// Turns entry `id` on or off through the user's file, written atomically. Off: the
// user's copy (made from the system file when there is none) gets Hidden=true. On:
// a user file that only hides the system entry is removed, so the system entry is in
// effect again; otherwise the user's copy gets Hidden=false (and
// X-GNOME-Autostart-enabled=true where it said false). Switching on writes nothing and
// fails when the entry would still not start in a session of `desktops` (OnlyShowIn,
// NotShowIn, TryExec). False with `error` set when the entry does not exist, cannot be
// switched on, or the file cannot be written.
bool setAutostartEntryEnabled(const AutostartFolders& folders, const std::string& id, bool enabled,
                              const std::vector<std::string>& desktops, std::string* error = nullptr);

// The text of a desktop file with `key` set to `value` in its [Desktop Entry] group
// (replaced where present, else added at the end of the group).
std::string desktopFileWithValue(const std::string& text, const std::string& key, const std::string& value);

}  // namespace tw::platform
