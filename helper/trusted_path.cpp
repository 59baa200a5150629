/*
 * Decides whether only root can change what a path names by walking it from "/" with lstat, one
 * component at a time. Each folder must be owned by root and not writable by group or others
 * unless it is sticky; a final non-folder must be owned by root and writable by nobody else. A
 * symbolic link is replaced by its target joined to the components still to come, and the walk
 * starts again from "/". The two public functions differ only in whether the last component is
 * checked.
 */
#include "helper/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tw::helper {
namespace {

// Empty components and "." are dropped, so "//a/./b/" gives {"a","b"}; ".." is kept for walk to
// resolve. The `<=` test lets a last component with no trailing slash be taken.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

bool folderIsSafe(const struct stat& st) {
  if (st.st_uid != 0) return false;
  // 022 masks the group and other write bits; a sticky folder such as /tmp with mode 1777 still
  // passes.
  return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Walks `path` from "/", checking each folder; the last component is checked as a
// folder or a file. `checkLast` false stops before the last component.
bool walk(std::string path, bool checkLast, std::string* why) {
  if (path.empty() || path.front() != '/') return fail(why, path + ": not an absolute path");
  int hops = 0;
// Each followed link jumps back here with a new path and checks it again from "/"; `hops` is
// declared above the label, so the limit of 40 counts across restarts.
restart:
  std::vector<std::string> parts = split(path);
  // With `checkLast` false the last component is skipped, and an empty list (the path "/") checks
  // only the root.
  std::size_t count = checkLast ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
  std::string current = "/";
  struct stat st {};
  if (lstat("/", &st) != 0 || !folderIsSafe(st)) return fail(why, "/: not owned by root or writable by others");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = parts[i];
    // ".." is resolved on the text of the prefix already checked, without lstat: "/a/b" gives
    // "/a", and "/a" gives "/".
    if (name == "..") {
      auto slash = current.rfind('/');
      current = slash == 0 ? "/" : current.substr(0, slash);
      continue;
    }
    std::string next = current == "/" ? "/" + name : current + "/" + name;
    if (lstat(next.c_str(), &st) != 0) {
      // What does not exist yet can only be created inside the folders checked so far.
      if (errno == ENOENT) return true;
      return fail(why, next + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      // The link lives in a folder already checked, so only root can change it.
      if (++hops > 40) return fail(why, next + ": too many symbolic links");
      char target[4096];
      ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0) return fail(why, next + ": unreadable symbolic link");
      std::string resolved(target, static_cast<std::size_t>(n));
      // A relative target is taken from the folder holding the link, then the rest is appended:
      // "/a/l" pointing to "x", followed by "z", becomes "/a/x/z".
      if (resolved.front() != '/') resolved = current + "/" + resolved;
      for (std::size_t j = i + 1; j < parts.size(); ++j) resolved += "/" + parts[j];
      path = resolved;
      goto restart;
    }
    // This compares against all the parts, not `count`, so with `checkLast` false every component
    // reached must be a folder.
    bool last = i + 1 == parts.size();
    if (S_ISDIR(st.st_mode)) {
      if (!folderIsSafe(st)) return fail(why, next + ": not owned by root or writable by others");
    } else if (!last) {
      return fail(why, next + ": not a folder");
    } else if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
      return fail(why, next + ": not owned by root or writable by others");
    }
    current = next;
  }
  return true;
}

}  // namespace

bool isRootControlled(const std::string& path, std::string* why) { return walk(path, true, why); }

bool hasRootControlledParents(const std::string& path, std::string* why) { return walk(path, false, why); }

}  // namespace tw::helper
