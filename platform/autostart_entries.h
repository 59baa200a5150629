// Desktop autostart entries (the freedesktop autostart convention): .desktop files
// in the user's autostart folder ($XDG_CONFIG_HOME/autostart) and in each system
// folder ($XDG_CONFIG_DIRS/autostart, /etc/xdg/autostart by default). A user file
// overrides a system file of the same name. Turning an entry off writes (or edits)
// the user's file with Hidden=true; a system file is never changed.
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
  bool hidden = false;                    // Hidden=true
  std::optional<bool> gnomeEnabled;       // X-GNOME-Autostart-enabled=
  std::vector<std::string> onlyShowIn;
  std::vector<std::string> notShowIn;
};

// Every entry, user files first by name, then the system-only ones by name.
std::vector<AutostartEntry> readAutostartEntries(const AutostartFolders& folders);
std::optional<AutostartEntry> readAutostartEntry(const AutostartFolders& folders, const std::string& id);

// The desktops named in $XDG_CURRENT_DESKTOP (colon-separated).
std::vector<std::string> currentDesktops();
// Whether the entry starts at login in a session of `desktops`: not hidden, not
// switched off by X-GNOME-Autostart-enabled=false, and allowed by OnlyShowIn/NotShowIn.
bool autostartEntryStarts(const AutostartEntry& entry, const std::vector<std::string>& desktops);

// Turns entry `id` on or off through the user's file: the user's copy (made from the
// system file when there is none) gets Hidden= and X-GNOME-Autostart-enabled= set,
// written atomically. False with `error` set when the entry does not exist or the
// file cannot be written.
bool setAutostartEntryEnabled(const AutostartFolders& folders, const std::string& id, bool enabled,
                              std::string* error = nullptr);

// The text of a desktop file with `key` set to `value` in its [Desktop Entry] group
// (replaced where present, else added at the end of the group).
std::string desktopFileWithValue(const std::string& text, const std::string& key, const std::string& value);

}  // namespace tw::platform
