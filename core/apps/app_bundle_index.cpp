#include "core/apps/app_bundle_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/apps/bundle_nesting.h"

namespace tw {
namespace {

bool isBundleName(const char* name, std::size_t length) {
  if (length <= 4) return false;
  const char* extension = name + length - 4;
  return extension[0] == '.' && (extension[1] | 0x20) == 'a' && (extension[2] | 0x20) == 'p' &&
         (extension[3] | 0x20) == 'p';
}

// Folders of a Library where applications keep data and caches, never install
// themselves: not entered. (They hold most of a home folder's folders.)
bool isDataFolderOfLibrary(const std::string& parent, const std::string& name) {
  static const char* const kDataFolders[] = {
      "Caches", "Containers", "Group Containers", "Logs", "Saved Application State", "HTTPStorages",
      "WebKit", "Cookies", "Preferences", "Application Scripts", "Metadata", "Mail", "Messages"};
  const std::size_t slash = parent.rfind('/');
  if (parent.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "Library") != 0) return false;
  return std::any_of(std::begin(kDataFolders), std::end(kDataFolders), [&](const char* d) { return name == d; });
}

bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

std::string_view lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Inside a bundle only the folders where bundles nest are entered: the nesting folders,
// nested bundles and frameworks, and a framework's versions.
bool mayHoldNestedBundles(const std::string& parent, const std::string& name) {
  if (isNestingFolderName(name) || name == "Versions" || lastComponent(parent) == "Versions") return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "framework" || isNestedBundleExtension(extension);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

AppBundleIndex& AppBundleIndex::shared() {
  static AppBundleIndex index;
  return index;
}

void AppBundleIndex::clear() {
  std::lock_guard lock(_mutex);
  _folders.clear();
}

AppBundleIndex::Statistics AppBundleIndex::lastStatistics() const {
  std::lock_guard lock(_mutex);
  return _statistics;
}

std::vector<std::string> AppBundleIndex::bundlePaths(const std::vector<std::string>& scopes,
                                                     platform::FolderListings* listings, const StopCheck& stopped) {
  std::lock_guard lock(_mutex);
  _statistics = {};
  const std::int64_t started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  Folders visited;
  std::vector<std::string> bundles;
  std::vector<std::pair<std::string, std::uint64_t>> walked;
  for (std::string scope : scopes) {
    while (scope.size() > 1 && scope.back() == '/') scope.pop_back();
    struct stat st {};
    if (scope.empty() || ::stat(scope.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::uint64_t device = st.st_dev;
    if (std::any_of(walked.begin(), walked.end(), [&](const auto& w) {
          return w.second == device && isInside(scope, w.first);
        })) {
      continue;
    }
    walked.emplace_back(scope, device);
    if (!walk(scope, device, started, visited, bundles, listings, stopped)) {
      // Stopped: what was read is kept with what was known, for the next call.
      for (auto& [path, folder] : visited) _folders.insert_or_assign(path, std::move(folder));
      return {};
    }
  }
  _folders = std::move(visited);  // folders no longer reached are forgotten
  std::sort(bundles.begin(), bundles.end());
  bundles.erase(std::unique(bundles.begin(), bundles.end()), bundles.end());
  return bundles;
}

// Depth first with an explicit stack; each folder is examined once (lstat) and
// listed only when it is new or has changed. Hidden folders are not entered (an
// application in a Trash is not installed); bundles are reported and entered, and
// inside them only the folders where bundles nest. False when stopped.
bool AppBundleIndex::walk(const std::string& scope, std::uint64_t device, std::int64_t listingStarted,
                          Folders& visited, std::vector<std::string>& bundles, platform::FolderListings* listings,
                          const StopCheck& stopped) {
  constexpr std::size_t kStopCheckInterval = 64;
  struct Pending {
    std::string path;
    bool insideBundle = false;
  };
  std::vector<Pending> stack{{scope, false}};
  std::size_t examined = 0;
  while (!stack.empty()) {
    if (stopped && examined++ % kStopCheckInterval == 0 && stopped()) return false;
    auto [path, insideBundle] = std::move(stack.back());
    stack.pop_back();
    if (visited.count(path)) continue;
    struct stat st {};
    // Another device (a virtual file system, another volume) or no longer a folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device) continue;
    ++_statistics.foldersExamined;

    Folder folder;
    folder.identity = platform::FolderIdentity::of(st);
    auto known = _folders.find(path);
    if (known != _folders.end() && known->second.trusted && known->second.identity == folder.identity) {
      folder.subfolders = std::move(known->second.subfolders);
      folder.bundles = std::move(known->second.bundles);
    } else if (!list(path, folder, listings)) {
      continue;  // unreadable: nothing below it, asked again next time
    } else if (folder.listed && folder.identity.lastChange() >= folder.listed - _timestampSlack) {
      // The folder changed around or after the scan's earlier read (an entry may have
      // been replaced by a link since): its entries are read afresh.
      Folder fresh;
      fresh.identity = folder.identity;
      if (!list(path, fresh, nullptr)) continue;
      folder = std::move(fresh);
    }
    // Trusted only when it last changed well before its entries were read.
    const std::int64_t listed = folder.listed ? std::min(folder.listed, listingStarted) : listingStarted;
    folder.trusted = folder.identity.lastChange() < listed - _timestampSlack;

    for (const auto& name : folder.bundles) {
      if (isHidden(name)) continue;
      bundles.push_back(joined(path, name));
      stack.push_back({joined(path, name), true});
    }
    for (const auto& name : folder.subfolders) {
      if (isHidden(name)) continue;
      const bool enter = insideBundle ? mayHoldNestedBundles(path, name) : !isDataFolderOfLibrary(path, name);
      if (enter) stack.push_back({joined(path, name), insideBundle});
    }
    visited.emplace(std::move(path), std::move(folder));
  }
  return true;
}

// Reads the folder's entries: bundles are results, other folders are walked; links
// are never followed.
bool AppBundleIndex::list(const std::string& path, Folder& folder, platform::FolderListings* listings) {
  ++_statistics.foldersListed;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  auto add = [&](const char* name, unsigned char type) {
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR) return;
    const std::size_t length = std::char_traits<char>::length(name);
    if (isBundleName(name, length)) {
      folder.bundles.emplace_back(name, length);
    } else {
      folder.subfolders.emplace_back(name, length);
    }
  };
  if (listings) {
    // A listing the scan took earlier is only as recent as its read.
    auto listing = listings->read(fd, path);
    if (listing) {
      for (const auto& entry : listing->entries) add(entry.name.c_str(), entry.type);
      folder.listed = listing->readStarted;
    }
    ::close(fd);
    return listing != nullptr;
  }
  DIR* directory = ::fdopendir(fd);
  if (!directory) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    add(name, entry->d_type);
  }
  ::closedir(directory);
  return true;
}

}  // namespace tw
