#include "platform/linux/developer_caches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/no_follow_path.h"

namespace tw::platform {
namespace {

// (tool, folder). Go's module cache (~/go/pkg/mod) is not here: its folders are
// read-only, made so by go, and `go clean -modcache` is the way to empty it.
std::vector<std::pair<std::string, std::string>> folders(const LinuxPlaces& places) {
  const std::string& home = places.home;
  return {
      {"pip", places.cache + "/pip"},
      {"npm", home + "/.npm/_cacache"},
      {"yarn", places.cache + "/yarn"},
      {"yarn", home + "/.yarn/berry/cache"},
      {"cargo", home + "/.cargo/registry/cache"},
      {"cargo", home + "/.cargo/registry/src"},
      {"cargo", home + "/.cargo/git/checkouts"},
      {"cargo", home + "/.cargo/git/db"},
      {"go", places.cache + "/go-build"},
      {"ccache", places.cache + "/ccache"},
      {"ccache", home + "/.ccache"},
      {"gradle", home + "/.gradle/caches"},
      {"maven", home + "/.m2/repository"},
  };
}

// A folder reached from "/" without following a link, itself no link: the remover
// refuses any other, so offering it would promise what can never be done.
bool isFolderWithoutLinks(const std::string& path) {
  std::string name;
  const int parent = openParentNoFollow(path, name);
  if (parent < 0) return false;
  struct stat st {};
  const bool folder = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  ::close(parent);
  return folder;
}

}  // namespace

std::vector<JunkCandidate> developerCacheCandidates(const LinuxPlaces& places) {
  std::vector<JunkCandidate> found;
  for (const auto& [tool, folder] : folders(places)) {
    if (isFolderWithoutLinks(folder)) found.push_back({folder, {}, std::nullopt, tool, false, true});
  }
  return found;
}

std::vector<std::string> developerCacheRoots(const LinuxPlaces& places) {
  std::vector<std::string> roots;
  for (const auto& entry : folders(places)) roots.push_back(entry.second);
  return roots;
}

}  // namespace tw::platform
