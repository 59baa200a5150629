/*
 * Lists apt's cleanable package archives and package caches under the scanned root, but only after
 * checking that none of apt's or dpkg's locks is held.
 */
#include "platform/linux/apt_cache.h"

#include <fcntl.h>
#include <unistd.h>

namespace tw::platform {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  // Strictly longer, so a file named just ".deb" is not taken as an archive.
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool isFileLockHeld(const std::string& path) {
  // O_NOFOLLOW makes a symlinked lock fail to open, which reads as not held; O_NONBLOCK keeps the
  // open from waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // The probe's zero start and length cover the whole file; the kernel sets l_type to F_UNLCK when
  // no lock would conflict with a write lock.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::vector<JunkCandidate> aptCacheCandidates(const LinuxPlaces& places, const ListFolder& list) {
  std::vector<JunkCandidate> found;
  const std::string cache = places.system("/var/cache/apt");
  const std::string archives = cache + "/archives";
  for (const char* lock : {"/var/cache/apt/archives/lock", "/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"}) {
    if (isFileLockHeld(places.system(lock))) return found;
  }
  if (auto entries = list(archives)) {
    for (const auto& entry : *entries) {
      // Only the archives themselves: the lock, partial/ and anything else stay.
      if (entry.kind == ListedEntry::Kind::file && endsWith(entry.name, ".deb")) {
        found.push_back({archives + "/" + entry.name, {}, std::nullopt, "apt", false});
      }
    }
  }
  if (auto entries = list(cache)) {
    for (const auto& entry : *entries) {
      if (entry.kind == ListedEntry::Kind::file && (entry.name == "pkgcache.bin" || entry.name == "srcpkgcache.bin")) {
        found.push_back({cache + "/" + entry.name, {}, std::nullopt, "apt", false});
      }
    }
  }
  return found;
}

}  // namespace tw::platform
