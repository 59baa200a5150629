/*
 * Keeps a stack of logs linked through _previous, with gCurrent as its top. noteSkippedFolder
 * appends to the top log while holding both the install mutex and that log's own mutex. folders()
 * copies the list under the log mutex, then sorts it and drops repeated paths.
 */
#include "platform/skipped_folders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace tw::platform {

namespace {

std::mutex gInstallMutex;  // guards gCurrent against a log ending during a note
SkippedFolderLog* gCurrent = nullptr;
std::atomic<bool> gActive{false};

}  // namespace

SkippedFolderLog::SkippedFolderLog() {
  std::lock_guard lock(gInstallMutex);
  _previous = gCurrent;
  gCurrent = this;
  // gActive mirrors whether any log is installed, letting noteSkippedFolder return after one
  // relaxed load without locking.
  gActive.store(true);
}

SkippedFolderLog::~SkippedFolderLog() {
  std::lock_guard lock(gInstallMutex);
  // Only the log at the top restores its predecessor.
  if (gCurrent == this) gCurrent = _previous;
  gActive.store(gCurrent != nullptr);
}

std::vector<SkippedFolder> SkippedFolderLog::folders() const {
  std::vector<SkippedFolder> list;
  {
    std::lock_guard lock(_mutex);
    list = _folders;
  }
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // After the sort, unique keeps the first of each run of equal paths, so one path failing twice
  // is reported once.
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.path == b.path; }),
             list.end());
  return list;
}

void noteSkippedFolder(std::string_view path, int error) {
  if (!gActive.load(std::memory_order_relaxed)) return;
  if (error == ENOENT || error == ENOTDIR) return;  // vanished while the walk ran
  // The install mutex is held through the push, so the log cannot end between the null check and
  // the write.
  std::lock_guard lock(gInstallMutex);
  if (!gCurrent) return;
  std::lock_guard logLock(gCurrent->_mutex);
  gCurrent->_folders.push_back({std::string(path), error});
}

}  // namespace tw::platform
