/*
 * Lists XDG autostart entries from the user's folder and the system folders, tells whether each
 * would start in the session's desktops, and turns one on or off. A user file with a given id
 * overrides the system file with that id. readAutostartEntry reads the user file first and always
 * records the system path, so enabling can recognise a user copy whose only change is hiding the
 * entry. Only the unlocalised keys of the [Desktop Entry] group are parsed. Enabling and disabling
 * rewrite Hidden, and sometimes X-GNOME-Autostart-enabled, in the text, then replace the user file
 * through a temporary file and a rename.
 */
#include "platform/autostart_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/locations.h"
#include "platform/memory_statistics.h"

namespace tw::platform {
namespace {

constexpr const char* kGroup = "[Desktop Entry]";
// 1 MiB; isRegularFile refuses anything larger, so an oversized entry is treated as missing.
constexpr std::size_t kMaximumFileSize = 1 << 20;

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Blank items are dropped and items are trimmed, so "a: :b" gives {"a","b"}.
std::vector<std::string> splitList(const std::string& value, char separator) {
  std::vector<std::string> items;
  std::string current;
  for (char c : value) {
    if (c == separator) {
      if (!trim(current).empty()) items.push_back(trim(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!trim(current).empty()) items.push_back(trim(current));
  return items;
}

// Only the exact lowercase "true" counts.
bool isTrue(const std::string& value) { return value == "true"; }

bool isRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaximumFileSize);
}

// The id must be longer than ".desktop" itself. Rejecting a leading dot also excludes "." and ".."
// and hidden files.
bool isValidId(const std::string& id) {
  return id.size() > 8 && id.find('/') == std::string::npos && id.front() != '.' &&
         id.compare(id.size() - 8, 8, ".desktop") == 0;
}

std::vector<std::string> desktopFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (isValidId(name)) names.push_back(name);
  }
  ::closedir(dir);
  // The names are sorted so the order does not depend on readdir.
  std::sort(names.begin(), names.end());
  return names;
}

// The keys of the [Desktop Entry] group (unlocalised keys only).
std::map<std::string, std::string> desktopEntryValues(const std::string& text) {
  std::map<std::string, std::string> values;
  bool inGroup = false;
  for (const auto& raw : splitList(text, '\n')) {
    std::string line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any group header switches the group. Keys after a different header are ignored until
      // [Desktop Entry] appears again.
      inGroup = line == kGroup;
      continue;
    }
    if (!inGroup) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(line.substr(0, equals));
    // Localised keys such as "Name[de]" are skipped.
    if (key.find('[') != std::string::npos) continue;
    // emplace keeps the first of duplicate keys.
    values.emplace(key, trim(line.substr(equals + 1)));
  }
  return values;
}

// A value with the desktop entry escapes (\s \n \t \r \\) decoded.
std::string unescaped(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape is kept with its backslash, so "\;" stays "\;" here.
      default: out.push_back('\\'), out.push_back(value[i]);
    }
  }
  return out;
}

// A list value ("KDE;LXQt;"): split at the semicolons that are not escaped.
std::vector<std::string> desktopList(const std::string& value) {
  std::vector<std::string> items;
  std::string current;
  auto flush = [&] {
    std::string item = trim(unescaped(current));
    if (!item.empty()) items.push_back(std::move(item));
    current.clear();
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Tracing "A\;B;C": "\;" puts a bare ';' into the item, so the result is {"A;B","C"}. "\s"
    // keeps its backslash so unescaped turns it into a space. A backslash at the end is kept as an
    // ordinary character.
    if (value[i] == '\\' && i + 1 < value.size()) {
      // An escaped semicolon belongs to the item; other escapes are decoded with it.
      if (value[i + 1] != ';') current.push_back('\\');
      current.push_back(value[++i]);
    } else if (value[i] == ';') {
      flush();
    } else {
      current.push_back(value[i]);
    }
  }
  flush();
  return items;
}

AutostartEntry entryFromText(const std::string& id, const std::string& path, const std::string& text) {
  auto values = desktopEntryValues(text);
  AutostartEntry entry;
  entry.id = id;
  entry.path = path;
  // With no Name, the id without ".desktop" is used: "foo.desktop" gives "foo".
  entry.name = values.count("Name") ? unescaped(values["Name"]) : id.substr(0, id.size() - 8);
  // Exec is kept as written, with its escapes still in place.
  entry.exec = values["Exec"];
  entry.tryExec = unescaped(values["TryExec"]);
  entry.hidden = isTrue(values["Hidden"]);
  // Without the key, gnomeEnabled keeps its default, so only an explicit value is recorded.
  if (values.count("X-GNOME-Autostart-enabled")) entry.gnomeEnabled = isTrue(values["X-GNOME-Autostart-enabled"]);
  entry.onlyShowIn = desktopList(values["OnlyShowIn"]);
  entry.notShowIn = desktopList(values["NotShowIn"]);
  return entry;
}

std::optional<AutostartEntry> parseEntry(const std::string& id, const std::string& path) {
  if (!isRegularFile(path)) return std::nullopt;
  auto text = readSmallFile(path);
  if (!text) return std::nullopt;
  return entryFromText(id, path, *text);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool isExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether the program TryExec names is installed: an absolute path that is an
// executable file, or a name found so in $PATH.
bool programIsInstalled(const std::string& program) {
  // Only a non-empty name is passed here; autostartEntryBlocker checks for that first.
  if (program.front() == '/') return isExecutableFile(program);
  std::string path = env("PATH");
  // An unset or empty PATH falls back to the default list, and relative PATH entries are ignored.
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& dir : splitList(path, ':')) {
    if (dir.front() == '/' && isExecutableFile(dir + "/" + program)) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

bool writeAtomically(const std::string& path, const std::string& text, std::string* error) {
  std::string folder = path.substr(0, path.rfind('/'));
  // Create the autostart folder (and ~/.config) when missing.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // The temporary file is made in the same folder, so the rename replaces the entry in one step.
  std::string temporary = path + ".tidewell-XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    if (error) *error = folder + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0644) == 0;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried. A write of zero bytes counts as failure so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close runs even after a failed write, so the descriptor is never leaked.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  if (error) *error = path + ": " + std::strerror(errno);
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

AutostartFolders AutostartFolders::current() {
  AutostartFolders folders;
  folders.user = Locations::userConfig() + "/autostart";
  std::string dirs = env("XDG_CONFIG_DIRS");
  for (const auto& dir : splitList(dirs, ':')) {
    // Relative XDG_CONFIG_DIRS entries are ignored. With no usable entry, /etc/xdg/autostart is
    // used.
    if (dir.front() == '/') folders.system.push_back(dir + "/autostart");
  }
  if (folders.system.empty()) folders.system.push_back("/etc/xdg/autostart");
  return folders;
}

std::optional<AutostartEntry> readAutostartEntry(const AutostartFolders& folders, const std::string& id) {
  if (!isValidId(id)) return std::nullopt;
  std::optional<std::string> systemPath;
  // The first system folder, in XDG order, that holds the id wins.
  for (const auto& folder : folders.system) {
    if (isRegularFile(folder + "/" + id)) {
      systemPath = folder + "/" + id;
      break;
    }
  }
  // The user file wins whenever it parses; the system file is read only when it does not.
  std::optional<AutostartEntry> entry = parseEntry(id, folders.user + "/" + id);
  if (entry) {
    entry->isUserFile = true;
  } else if (systemPath) {
    entry = parseEntry(id, *systemPath);
  }
  if (entry) entry->systemPath = systemPath;
  return entry;
}

std::vector<AutostartEntry> readAutostartEntries(const AutostartFolders& folders) {
  std::vector<AutostartEntry> entries;
  std::vector<std::string> seen;
  auto add = [&](const std::string& id) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return;
    seen.push_back(id);
    if (auto entry = readAutostartEntry(folders, id)) entries.push_back(std::move(*entry));
  };
  // User ids come first, then each system folder's in order. `seen` keeps each id once, and
  // readAutostartEntry picks which file it comes from.
  for (const auto& id : desktopFiles(folders.user)) add(id);
  for (const auto& folder : folders.system) {
    for (const auto& id : desktopFiles(folder)) add(id);
  }
  return entries;
}

std::vector<std::string> currentDesktops() { return splitList(env("XDG_CURRENT_DESKTOP"), ':'); }

std::optional<std::string> autostartEntryBlocker(const AutostartEntry& entry, const std::vector<std::string>& desktops) {
  if (entry.hidden) return "it is hidden (Hidden=true)";
  // The first desktop of the session named in either list decides; when none is
  // named, an entry with OnlyShowIn is not shown.
  auto listed = [](const std::vector<std::string>& list, const std::string& desktop) {
    return std::find(list.begin(), list.end(), desktop) != list.end();
  };
  std::optional<bool> shown;
  std::string decidingDesktop;
  // With desktops {"GNOME","KDE"} and OnlyShowIn {"KDE"}, GNOME is in neither list and KDE
  // decides: shown. Adding NotShowIn {"GNOME"} lets GNOME decide first: not shown.
  for (const auto& desktop : desktops) {
    if (listed(entry.onlyShowIn, desktop)) {
      shown = true;
    } else if (listed(entry.notShowIn, desktop)) {
      shown = false;
    } else {
      continue;
    }
    decidingDesktop = desktop;
    break;
  }
  if (shown == false) return "it does not start in " + decidingDesktop + " (NotShowIn)";
  if (!shown && !entry.onlyShowIn.empty()) return "it starts only in " + joined(entry.onlyShowIn) + " (OnlyShowIn)";
  // TryExec is checked only once the desktop lists allow the entry.
  if (!entry.tryExec.empty() && !programIsInstalled(entry.tryExec)) {
    return "its program " + entry.tryExec + " is not installed (TryExec)";
  }
  return std::nullopt;
}

bool autostartEntryStarts(const AutostartEntry& entry, const std::vector<std::string>& desktops) {
  return !autostartEntryBlocker(entry, desktops);
}

std::string desktopFileWithValue(const std::string& text, const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  {
    std::size_t start = 0;
    // Unlike splitList, this keeps blank lines, so the file keeps its layout. A final newline adds
    // no empty line, and every output line ends in "\n".
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::string setting = key + "=" + value;
  bool inGroup = false, done = false;
  std::optional<std::size_t> groupEnd;  // the line after the group's last key
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string line = trim(lines[i]);
    if (!line.empty() && line.front() == '[') {
      // The search stops at the header after [Desktop Entry], so only the first such group is
      // changed.
      if (inGroup) break;
      inGroup = line == kGroup;
      if (inGroup) groupEnd = i + 1;
      continue;
    }
    if (!inGroup) continue;
    std::size_t equals = line.find('=');
    if (equals != std::string::npos && trim(line.substr(0, equals)) == key) {
      lines[i] = setting;
      done = true;
    } else if (!line.empty()) {
      // Comment lines also move groupEnd, but blank lines do not, so a new key goes before the
      // group's trailing blank lines.
      groupEnd = i + 1;
    }
  }
  if (!done) {
    if (groupEnd) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*groupEnd), setting);
    } else {
      // With no [Desktop Entry] group at all, the header and the key are put at the top.
      lines.insert(lines.begin(), {kGroup, setting});
    }
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

bool setAutostartEntryEnabled(const AutostartFolders& folders, const std::string& id, bool enabled,
                              const std::vector<std::string>& desktops, std::string* error) {
  auto entry = readAutostartEntry(folders, id);
  if (!entry) {
    if (error) *error = "no autostart entry " + id;
    return false;
  }
  auto text = readSmallFile(entry->path);
  if (!text) {
    if (error) *error = entry->path + ": cannot be read";
    return false;
  }
  const std::string userPath = folders.user + "/" + id;
  // Disabling always writes a user copy with Hidden=true, taken from whichever file is in effect.
  if (!enabled) return writeAtomically(userPath, desktopFileWithValue(*text, "Hidden", "true"), error);

  // A user file that only hides the system entry goes, and the system entry (with
  // whatever its package brings later) is in effect again.
  if (entry->isUserFile && entry->systemPath) {
    auto systemText = readSmallFile(*entry->systemPath);
    // The user file is removed only when its text is exactly what disabling the current system
    // file would write, and the system entry would start on its own.
    if (systemText && *text == desktopFileWithValue(*systemText, "Hidden", "true") &&
        autostartEntryStarts(entryFromText(id, *entry->systemPath, *systemText), desktops)) {
      // A user file that is already gone counts as success.
      if (::unlink(userPath.c_str()) == 0 || errno == ENOENT) return true;
      if (error) *error = userPath + ": " + std::strerror(errno);
      return false;
    }
  }
  std::string updated = desktopFileWithValue(*text, "Hidden", "false");
  // This is changed only when the GNOME key was explicitly false.
  if (entry->gnomeEnabled == false) updated = desktopFileWithValue(updated, "X-GNOME-Autostart-enabled", "true");
  // What Hidden cannot change stays as it is, and then nothing is written.
  if (auto blocker = autostartEntryBlocker(entryFromText(id, userPath, updated), desktops)) {
    // The caller gets the blocker's reason, such as the NotShowIn or TryExec message.
    if (error) *error = *blocker;
    return false;
  }
  return writeAtomically(userPath, updated, error);
}

}  // namespace tw::platform
