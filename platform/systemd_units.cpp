/*
 * Finds service-manager units that can be enabled, and reads or changes their enablement. The
 * folder lists follow the manager's search order. System folders get an optional test root, and
 * user folders are built from the XDG environment. installableUnits scans them, lets the first
 * folder win for each name, skips masks and aliases, and parses unit files for [Install] targets.
 * Queries and changes run systemctl through runProcess; systemctlArguments adds --user or --root,
 * and system changes go through pkexec unless the process is root.
 */
#include "platform/systemd_units.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/locations.h"
#include "platform/memory_statistics.h"
#include "platform/process.h"

namespace tw::platform {
namespace {

std::string trim(const std::string& s) {
  // Carriage returns are stripped too, so CRLF files parse. A line of only blanks becomes empty.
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
  // A final newline adds no empty line; "a\n\nb\n" gives "a", "", "b".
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
  // Unreadable files, and files over 1 MiB, give a non-installable info with no description.
  if (!text || text->size() > (1 << 20)) return info;
  std::string group;
  for (const auto& raw : lines(*text)) {
    std::string line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // The whole trimmed line is the group, so only an exact "[Unit]" or "[Install]" is matched.
      group = line;
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (group == "[Unit]" && key == "Description") info.description = value;
    // Only a non-empty WantedBy, RequiredBy or UpheldBy in [Install] makes a unit installable; an
    // [Install] with only other keys does not. A later Description overwrites an earlier one.
    if (group == "[Install]" && (key == "WantedBy" || key == "RequiredBy" || key == "UpheldBy") && !value.empty()) {
      info.installable = true;
    }
  }
  return info;
}

// The test root can be set while other threads build folder lists or arguments, so every access
// takes this mutex.
std::mutex systemRootMutex;
std::string systemRoot;  // see testing::setSystemUnitRoot

std::string systemUnitRoot() {
  std::lock_guard lock(systemRootMutex);
  return systemRoot;
}

std::vector<std::string> systemctlArguments(UnitScope scope, std::vector<std::string> args) {
  // The scope option goes before the verb. System scope gets --root only when a test root is set.
  if (scope == UnitScope::user) {
    args.insert(args.begin(), "--user");
  } else if (std::string root = systemUnitRoot(); !root.empty()) {
    args.insert(args.begin(), "--root=" + root);
  }
  return args;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The non-empty pieces of a colon-separated folder list.
std::vector<std::string> splitPaths(const std::string& list) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Using <= lets the piece after the last colon be read. Empty pieces are dropped, trailing
  // slashes are trimmed and "/" is kept: "/a//::/b:" gives "/a" and "/b".
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) {
      std::string piece = list.substr(start, end - start);
      while (piece.size() > 1 && piece.back() == '/') piece.pop_back();
      pieces.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return pieces;
}

std::string lastComponent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The unit file names in `folder`, sorted; nothing when it cannot be read.
std::vector<std::string> unitNamesIn(const std::string& folder) {
  // readdir returns entries in no fixed order, so the names are sorted. "." and ".." fail
  // isValidUnitName because they start with a dot.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (isValidUnitName(name)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// What the symbolic link at `path` holds; none when it is not a link.
std::optional<std::string> linkTarget(const std::string& path) {
  // readlink does not null-terminate and cuts long targets silently. A result that fills the
  // buffer may be cut, so the buffer doubles (256, 512, …) and anything needing more than 65536
  // bytes gives none. A path that is not a link makes readlink fail, which gives none.
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= 65536) return std::nullopt;
    target.resize(target.size() * 2);
  }
}

}  // namespace

bool systemdIsRunning() {
  struct stat st{};
  // lstat, so a symbolic link at that path does not count as the folder.
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

XdgBaseFolders XdgBaseFolders::current() {
  auto absolute = [](const char* name) {
    std::string value = env(name);
    // A relative or empty value counts as unset.
    return !value.empty() && value.front() == '/' ? value : std::string();
  };
  auto absoluteList = [](const char* name, std::vector<std::string> fallback) {
    std::vector<std::string> folders;
    for (const auto& folder : splitPaths(env(name))) {
      if (folder.front() == '/') folders.push_back(folder);
    }
    // The default is used only when no absolute entry remains; XDG_DATA_DIRS="share:" gives
    // /usr/local/share and /usr/share.
    return folders.empty() ? fallback : folders;
  };
  XdgBaseFolders xdg;
  xdg.configHome = Locations::userConfig();
  xdg.configDirs = absoluteList("XDG_CONFIG_DIRS", {"/etc/xdg"});
  xdg.dataHome = absolute("XDG_DATA_HOME");
  if (xdg.dataHome.empty()) xdg.dataHome = Locations::home() + "/.local/share";
  xdg.dataDirs = absoluteList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
  xdg.runtimeDir = absolute("XDG_RUNTIME_DIR");
  return xdg;
}

std::vector<std::string> userUnitFolders(const XdgBaseFolders& xdg) {
  // The user manager's search path, in systemd's order; the runtime folders only
  // when there is a runtime folder.
  const std::string& runtime = xdg.runtimeDir;
  std::vector<std::string> folders;
  auto add = [&](const std::string& folder) {
    // The first copy of a folder keeps its place. For example, if XDG_CONFIG_DIRS holds /etc,
    // /etc/systemd/user is added there and skipped later.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  add(xdg.configHome + "/systemd/user.control");
  // With no runtime folder these entries are left out, rather than built from "" into paths under
  // "/systemd".
  if (!runtime.empty()) {
    add(runtime + "/systemd/user.control");
    add(runtime + "/systemd/transient");
    add(runtime + "/systemd/generator.early");
  }
  add(xdg.configHome + "/systemd/user");
  for (const auto& dir : xdg.configDirs) add(dir + "/systemd/user");
  add("/etc/systemd/user");
  if (!runtime.empty()) add(runtime + "/systemd/user");
  add("/run/systemd/user");
  if (!runtime.empty()) add(runtime + "/systemd/generator");
  add(xdg.dataHome + "/systemd/user");
  for (const auto& dir : xdg.dataDirs) add(dir + "/systemd/user");
  add("/usr/local/lib/systemd/user");
  add("/usr/lib/systemd/user");
  if (!runtime.empty()) add(runtime + "/systemd/generator.late");
  return folders;
}

std::vector<std::string> unitFolders(UnitScope scope) {
  if (scope == UnitScope::user) return userUnitFolders(XdgBaseFolders::current());
  const std::string root = systemUnitRoot();
  std::vector<std::string> folders;
  for (const char* folder : {"/etc/systemd/system.control", "/run/systemd/system.control", "/run/systemd/transient",
                             "/run/systemd/generator.early", "/etc/systemd/system", "/etc/systemd/system.attached",
                             "/run/systemd/system", "/run/systemd/system.attached", "/run/systemd/generator",
                             "/usr/local/lib/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system",
                             "/run/systemd/generator.late"}) {
    // setSystemUnitRoot strips the root's trailing slashes, so joining gives "/t/etc/..." and
    // never "/t//etc/..."; an empty root leaves the live paths.
    folders.push_back(root + folder);
  }
  return folders;
}

namespace testing {
void setSystemUnitRoot(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::lock_guard lock(systemRootMutex);
  systemRoot = std::move(root);
}
}  // namespace testing

bool isValidUnitName(const std::string& name) {
  // A leading '-' would read as a systemctl option. Names longer than 255 characters are refused.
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
  // Each name once, from the first folder that holds it.
  std::vector<std::pair<std::string, std::string>> found;  // name, folder
  std::set<std::string> names;
  for (const auto& folder : folders) {
    for (const auto& name : unitNamesIn(folder)) {
      // Folders come in precedence order, so insert succeeds only for the first folder holding a
      // name.
      if (names.insert(name).second) found.emplace_back(name, folder);
    }
  }
  std::vector<SystemdUnit> units;
  for (const auto& [name, folder] : found) {
    if (!(endsWith(name, ".service") || endsWith(name, ".timer")) || name.find("@.") != std::string::npos) continue;
    const std::string path = folder + "/" + name;
    if (auto target = linkTarget(path)) {
      if (*target == "/dev/null") continue;  // masked: a higher folder's mask hides the lower files
      const std::string targetName = lastComponent(*target);
      // For example, "dbus-org.x.service" linking to ".../x.service" is skipped when x.service is
      // also found. A link to a file of the same name is read like a plain file.
      if (targetName != name && names.count(targetName)) continue;  // an alias of a unit listed by its own name
    }
    UnitFileInfo info = readUnitFile(path);
    if (!info.installable) continue;
    units.push_back({name, path, scope, info.description});
  }
  return units;
}

std::optional<std::string> linkedUnitFile(const std::string& name, const std::vector<std::string>& folders,
                                          const std::string& root) {
  for (const auto& folder : folders) {
    const std::string path = folder + "/" + name;
    struct stat st{};
    // The first folder where the name exists decides; a regular file there means the unit is not
    // linked.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISLNK(st.st_mode)) return std::nullopt;
    auto target = linkTarget(path);
    // A target with another file name is an alias, not a `systemctl link`.
    if (!target || target->empty() || lastComponent(*target) != name) return std::nullopt;
    // The target as found in the tree, and as the link names it.
    std::string inTree =
        std::filesystem::path(target->front() == '/' ? root + *target : folder + "/" + *target).lexically_normal();
    std::string named = *target;
    if (target->front() != '/') {
      // A relative target that climbs out of root gives none. With root "" the prefix is "/",
      // which every absolute path has.
      if (inTree.rfind(root + "/", 0) != 0) return std::nullopt;
      named = inTree.substr(root.size());
    }
    const std::string targetFolder = inTree.substr(0, inTree.rfind('/'));
    // A target inside a unit folder is an ordinary enablement link, such as /etc/... pointing to
    // /usr/lib/systemd/system, so it gives none.
    if (std::find(folders.begin(), folders.end(), targetFolder) != folders.end()) return std::nullopt;
    return named;
  }
  return std::nullopt;
}

std::map<std::string, std::string> unitFileStatesFromText(const std::string& listing) {
  std::map<std::string, std::string> states;
  for (const auto& line : lines(listing)) {
    std::string text = trim(line);
    // A line needs a name and a state: "ssh.service enabled enabled" maps ssh.service to
    // "enabled". Blank lines, one-word lines and invalid names are skipped.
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
  // Any failure gives none, which callers can tell apart from an empty map.
  if (!result.succeeded()) return std::nullopt;
  return unitFileStatesFromText(result.output);
}

std::optional<std::string> unitFileState(UnitScope scope, const std::string& name) {
  if (!isValidUnitName(name)) return std::nullopt;
  auto result = runProcess(SystemPrograms::path("systemctl"), systemctlArguments(scope, {"is-enabled", "--", name}),
                           ProcessOptions{true, false, false});
  // The state is read from the output whatever the exit status; only a failed launch or empty
  // output gives none.
  std::string state = trim(result.output.substr(0, result.output.find('\n')));
  if (!result.launched || state.empty()) return std::nullopt;
  return state;
}

bool unitStateIsEnabled(const std::string& state) { return state == "enabled" || state == "enabled-runtime"; }

namespace {

// Runs systemctl with `args` in `scope`: for system units directly when we are root,
// else through pkexec.
ProcessResult runSystemctl(UnitScope scope, const std::vector<std::string>& args) {
  const ProcessOptions options{true, true, false};
  std::vector<std::string> full = systemctlArguments(scope, args);
  // User units are never elevated, and a root process runs systemctl directly.
  if (scope == UnitScope::user || ::geteuid() == 0) return runProcess(SystemPrograms::path("systemctl"), full, options);
  // pkexec gets systemctl's full path as its program, followed by the arguments.
  full.insert(full.begin(), SystemPrograms::path("systemctl"));
  return runProcess(SystemPrograms::path("pkexec"), full, options);
}

}  // namespace

bool setUnitEnabled(UnitScope scope, const std::string& name, bool enabled, std::string* error) {
  if (!isValidUnitName(name)) {
    if (error) *error = "not a unit name: " + name;
    return false;
  }
  const std::string verb = enabled ? "enable" : "disable";
  std::vector<std::string> args{verb};
  std::optional<std::string> linkedFile;
  if (!enabled) {
    // An enablement made for this boot only is removed by a runtime disable.
    if (unitFileState(scope, name) == std::optional<std::string>("enabled-runtime")) args.push_back("--runtime");
    // The linked file is found before disabling, since disable removes the very link this reads.
    linkedFile = linkedUnitFile(name, unitFolders(scope), scope == UnitScope::system ? systemUnitRoot() : "");
  }
  args.insert(args.end(), {"--", name});
  ProcessResult result = runSystemctl(scope, args);
  // The link is made again only after a successful disable. Its result replaces the disable's, so
  // a failed relink is what gets reported.
  if (result.succeeded() && linkedFile) result = runSystemctl(scope, {"link", "--", *linkedFile});
  if (result.succeeded()) return true;
  // Prefers systemctl's own output, then the launch error, then a generic message.
  if (error) *error = result.launched ? trim(result.output) : result.error;
  if (error && error->empty()) *error = "systemctl " + verb + " " + name + " failed";
  return false;
}

}  // namespace tw::platform
