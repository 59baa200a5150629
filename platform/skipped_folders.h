// Folders a walk could not read (no permission, a path longer than the system allows,
// an I/O error). Walks skip such folders silently and report fewer results; a front
// end that wants to tell its user what it could not read keeps a SkippedFolderLog
// alive for the time of its scan.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct SkippedFolder {
  std::string path;
  int error = 0;  // the error number of the failed open or read
  friend bool operator==(const SkippedFolder&, const SkippedFolder&) = default;
};

class SkippedFolderLog {
 public:
  // Starts recording; the log installed last receives the notes until it ends.
  SkippedFolderLog();
  ~SkippedFolderLog();
  SkippedFolderLog(const SkippedFolderLog&) = delete;
  SkippedFolderLog& operator=(const SkippedFolderLog&) = delete;

  // What was skipped so far, sorted by path, each path once.
  std::vector<SkippedFolder> folders() const;
  std::size_t count() const { return folders().size(); }

 private:
  friend void noteSkippedFolder(std::string_view path, int error);
  SkippedFolderLog* _previous = nullptr;
  mutable std::mutex _mutex;
  std::vector<SkippedFolder> _folders;
};

// Called by a walk for a folder it could not open or read. A folder that vanished
// (ENOENT, ENOTDIR) is not noted. Costs one atomic load when no log is installed.
void noteSkippedFolder(std::string_view path, int error);

}  // namespace tw::platform
