// The system the library reads: the live one ("/") or a prepared tree given as the
// file-system root. A prepared tree is read as its own system would read it: a path
// of that system ("/usr/share/applications") lies under the tree's root, and a
// symbolic link with an absolute target points inside the tree, never out of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

enum class SystemLayout { macOS, linuxSystem };

// The layout of the system at Locations::root(). The live root is this Linux system.
// A prepared tree is a Linux system when it holds what one holds (usr/share/applications,
// var/lib/dpkg/status, var/lib/flatpak, var/lib/snapd, etc/os-release) and none of the
// top folders of a macOS volume (Applications, System/Library, Users); any other tree
// is a macOS volume, as prepared trees have always been read.
SystemLayout systemLayout();
bool isLinuxSystem();
// The same test for any folder.
SystemLayout detectSystemLayout(const std::string& root);
// Tests: a fixed answer for systemLayout() (none: detect again).
void setSystemLayoutOverride(std::optional<SystemLayout> layout);

class SystemTree {
 public:
  // The system at Locations::root().
  static SystemTree current();
  explicit SystemTree(std::string root);

  // Without a trailing slash; "/" for the live system.
  const std::string& root() const { return _root; }
  bool isLive() const { return _root == "/"; }

  // A path of the system ("/var/lib/dpkg") as a path on this machine.
  std::string hostPath(std::string_view systemPath) const;
  // A path on this machine as the system names it: inside the tree, the part below the
  // root ("/" for the root itself); outside it, the path as it is.
  std::string systemPath(std::string_view hostPath) const;
  bool contains(std::string_view hostPath) const;

  // The host path that `hostPath` leads to, every symbolic link on the way followed the
  // way the system would follow it: in a tree an absolute target starts again at the
  // tree's root and ".." never climbs above it. None when a part is missing or the
  // links loop. On the live system, the kernel's own answer.
  std::optional<std::string> resolve(std::string_view hostPath) const;
  std::optional<std::string> resolveSystemPath(std::string_view systemPath) const {
    return resolve(hostPath(systemPath));
  }

  // The target of the symbolic link `hostPath` as a host path (an absolute target read
  // inside the tree, a relative one from the link's folder), without following further.
  std::optional<std::string> linkTarget(const std::string& hostPath) const;

  // The program `name` would run as: an absolute system path that leads to an
  // executable file, or a bare name found in the program folders (/usr/local/bin,
  // /usr/bin, /bin, /usr/sbin, /sbin, /usr/games, /snap/bin, flatpak's exported
  // programs, the user's ~/.local/bin, and $PATH on the live system). The host path
  // of the file, or none.
  std::optional<std::string> findProgram(std::string_view name, const std::string& home) const;
  // The program folders findProgram searches, as host paths.
  std::vector<std::string> programFolders(const std::string& home) const;

 private:
  std::string _root;
};

// The last component of a path ("gimp" of "/usr/bin/gimp").
std::string_view baseName(std::string_view path);

}  // namespace tw::platform
