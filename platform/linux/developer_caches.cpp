#include "platform/linux/developer_caches.h"

#include <sys/stat.h>

#include <utility>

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

}  // namespace

std::vector<JunkCandidate> developerCacheCandidates(const LinuxPlaces& places) {
  std::vector<JunkCandidate> found;
  for (const auto& [tool, folder] : folders(places)) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back({folder, {}, std::nullopt, tool, false, true});
  }
  return found;
}

std::vector<std::string> developerCacheRoots(const LinuxPlaces& places) {
  std::vector<std::string> roots;
  for (const auto& entry : folders(places)) roots.push_back(entry.second);
  return roots;
}

}  // namespace tw::platform
