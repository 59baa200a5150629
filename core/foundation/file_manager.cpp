/*
 * Answers size and listing queries with POSIX calls and consults the scan context of the calling
 * queue. Each folder operation returns early once that context is interrupted and reports the URLs
 * it reaches through the context's observable. directorySize walks the tree itself, and when the
 * walk ends on a permission error it hands the path to the privileged helper. The helper's
 * asynchronous reply is awaited either by running the main queue or on a semaphore.
 */
#include "core/foundation/file_manager.h"

#include <dirent.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>

#include "core/foundation/file_finder_context.h"
#include "core/foundation/file_info.h"
#include "core/helper/helper_connection.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace tw {
namespace {

// How many entries the folder walk visits between two looks at the scan context.
constexpr unsigned kInterruptCheckInterval = 256;

bool hasKey(const std::vector<URLResourceKey>& keys, URLResourceKey key) {
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

std::int64_t FileManager::size(const platform::URL& url) {
  auto values = resourceValues(url, {URLResourceKey::fileSize, URLResourceKey::isDirectory});
  if (!values) return 0;
  // A present fileSize wins; only an entry without one that is a directory gets walked.
  if (values->fileSize) return *values->fileSize;
  if (!values->isDirectory.value_or(false)) return 0;
  return directorySize(url);
}

std::int64_t FileManager::directorySize(const platform::URL& url) {
  std::string path = url.path();
  struct stat st {};
  // A folder with the saturated link count gets the fixed size without a walk, the same total the
  // walk would give, since it skips that folder's descendants.
  if (getFileInfo(path.c_str(), &st) == 0 && st.st_nlink == kSaturatedLinkCount) return kSaturatedFolderSize;

  int error = 0;
  std::int64_t total;
  auto context = FileFinderContext::currentContext();
  if (!context) {
    total = GetDirectorySize(path.c_str(), nullptr, &error);
  } else {
    // An interrupted scan gets 0 before any walking; during the walk the flag is read once per
    // kInterruptCheckInterval entries.
    if (context->interrupted()) return 0;
    context->urlObservable->update(url);
    total = getDirectorySizeChecking(
        path.c_str(), [&context] { return context->interrupted(); }, &error, kInterruptCheckInterval);
  }
  // This applies only when the last recorded error is EACCES: the partial total is discarded and
  // the helper measures the whole folder again.
  if (error == EACCES) return privilegedDirectorySize(path);
  return total;
}

std::int64_t FileManager::privilegedDirectorySize(const std::string& path) {
  auto connection = std::make_shared<HelperConnection>();
  if (!connection->connect(false)) return 0;

  // Shared by the reply, error and stop handlers, which may run after this function returns, hence
  // held by shared_ptr. finish may run more than once; done only ever goes to true.
  struct Wait {
    platform::DispatchSemaphore semaphore{0};
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> result{0};
    void finish() {
      done.store(true);
      semaphore.signal();
      platform::DispatchQueue::main()->async([] {});  // wakes a main thread waiting in runUntil
    }
  };
  auto wait = std::make_shared<Wait>();
  connection->setErrorHandler([wait] { wait->finish(); });
  // A stop ends the wait at once and asks the helper to end its walk. The handler is
  // in place before the request goes out, and a stop that came before it is seen
  // after: no stop is missed, and none waits for the helper's whole walk.
  auto context = FileFinderContext::currentContext();
  if (context) {
    // Weak, so the context's handler does not keep the connection alive after this call ends.
    std::weak_ptr<HelperConnection> weakConnection = connection;
    context->onInterrupted = [weakConnection, wait] {
      wait->finish();
      if (auto c = weakConnection.lock()) {
        if (auto helper = c->helper()) helper->stopGettingSize();
      }
    };
    // Checked after the handler is installed: a stop that arrived earlier is caught here, and one
    // arriving later calls finish.
    if (context->interrupted()) return 0;
  }
  if (auto helper = connection->helper()) {
    helper->getDirectorySizeAt(path, [wait](std::int64_t size) {
      wait->result.store(size);
      wait->finish();
    });
  }
  // Off the main thread the semaphore is used; on it, runUntil is repeated in one-hour slices
  // until done, so the wait has no overall limit.
  if (platform::MainQueue::isMainThread()) {
    // The error handler is delivered on the main queue: keep it running while we wait.
    while (!platform::MainQueue::runUntil([&] { return wait->done.load(); }, platform::seconds(3600))) {
    }
  } else {
    wait->semaphore.wait();
  }
  // A stop that ended the wait gives 0 rather than a partial or late result.
  if (context && context->interrupted()) return 0;
  return wait->result.load();
}

std::optional<std::vector<URLResource>> FileManager::resources(const platform::URL& url,
                                                              const std::vector<URLResourceKey>& keys,
                                                              int* error) {
  auto context = FileFinderContext::currentContext();
  if (context) {
    // An empty list, not nullopt, so a stop can be told apart from a folder that cannot be opened.
    if (context->interrupted()) return std::vector<URLResource>{};
    context->urlObservable->update(url);
  }
  std::string path = url.path();
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::vector<URLResourceKey> keySet = keys;
  // The name is always requested because entries without one are dropped below.
  if (!hasKey(keySet, URLResourceKey::name)) keySet.push_back(URLResourceKey::name);

  std::vector<URLResource> result;
  int dirFd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (context && context->interrupted()) {
      closedir(dir);
      return std::vector<URLResource>{};
    }
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      // Without a type from readdir, fstatat without following links decides, so a link to a
      // folder counts as not a folder.
      isDirectory = fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    // Folders are listed as directory URLs (with a trailing slash).
    platform::URL child = url.appendingPathComponent(name, isDirectory);
    // Reported before the .DS_Store skip, so the observer sees every entry.
    if (context) context->urlObservable->update(child);
    if (name == ".DS_Store") continue;
    auto values = resourceValues(child, keySet);
    // Entries whose values cannot be read, or whose name is empty, are left out without any error.
    if (!values || !values->name || values->name->empty()) continue;
    result.push_back(URLResource{std::move(child), std::move(*values)});
  }
  closedir(dir);
  return result;
}

std::optional<std::string> FileManager::trashBinPath() {
  std::string path = platform::Locations::trashFiles();
  // An empty location is reported as none.
  if (path.empty()) return std::nullopt;
  return path;
}

bool FileManager::isTrashBinPath(const std::string& path) {
  auto trash = trashBinPath();
  return trash && *trash == path;
}

}  // namespace tw
