// The disk-usage scanner: measures a folder or a whole volume into a tree of nodes.
// Packages are single leaves sized as the metadata index sizes them; every other
// folder is read in bulk, many in parallel on an operation queue, each object
// counted once and the starting device never left. While it works it reports an
// invented, steadily rising percentage, and it gives up after ten minutes.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

#include "core/space/disk_file_tree_node.h"
#include "core/space/disk_usage_types.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"

namespace tw {

class TWScanContext;

class DiskUsageProvider {
 public:
  virtual ~DiskUsageProvider() = default;

  // Callbacks: set them before start(). All but onDUScanningTimeout run on the main
  // queue; the percentage sent when the package query starts comes from the queue
  // that starts it.
  std::function<void(const std::string& path, std::int64_t size)> onFileFound;  // a package measured by the index
  std::function<void(int percent)> onProgress;
  // Once per scan that was not stopped: the tree, or nothing when the path cannot be
  // measured.
  std::function<void(std::shared_ptr<DiskUsageTreeNode> root)> onCompletion;
  // The scan hit its time limit: the folders still queued, the last of them and its
  // lstat record. Runs on the main queue.
  std::function<void(int operations, const std::string& path, const struct stat& record)> onDUScanningTimeout;

  virtual void start(const std::string& path) = 0;
  virtual bool isStopped() const = 0;
  virtual void stop() = 0;
  virtual bool isScanning() const = 0;
  // The capacity of the home folder's volume; nothing when it cannot be read.
  virtual std::optional<SystemStorageUsageData> systemStorageUsage() const = 0;
};

// A new provider: ready, no path, no callbacks, no timers.
std::shared_ptr<DiskUsageProvider> getDiskUsageProvider();

class DiskUsage final : public DiskUsageProvider, public std::enable_shared_from_this<DiskUsage> {
 public:
  static constexpr double kTimeLimitSeconds = 600.0;
  static constexpr double kProgressIntervalSeconds = 1.0;

  static std::shared_ptr<DiskUsage> make();
  ~DiskUsage() override;

  void start(const std::string& path) override;
  bool isStopped() const override;
  void stop() override;
  bool isScanning() const override;
  std::optional<SystemStorageUsageData> systemStorageUsage() const override;

  DiskUsageState currentState() const;

  DiskUsage(const DiskUsage&) = delete;
  DiskUsage& operator=(const DiskUsage&) = delete;

 private:
  DiskUsage() = default;
  struct Walk;

  void walkTree(std::uint64_t generation, bool recognisePackages);
  void queueFolder(const std::shared_ptr<DiskFileTreeNode>& folder, bool inHiddenFolder, Walk& walk);
  // True when `folder` is a package, as the index tells them: a folder whose name
  // carries a package extension, outside hidden folders, holding at least one byte.
  // Its physical size is then its size and the package is reported to onFileFound.
  bool measurePackage(DiskFileTreeNode& folder, Walk& walk);
  void startProgressTimer(std::uint64_t generation);
  void updateWalkProgress(std::uint64_t generation);
  void timeoutCancelOperation(std::uint64_t generation);
  // Ends the scan of `generation`, handing `root` (or nothing) to onCompletion.
  void complete(std::uint64_t generation, std::shared_ptr<DiskFileTreeNode> root);
  bool isCurrent(std::uint64_t generation, DiskUsageState state) const;
  int randomInt(int from, int to);
  void sendProgress(int percent);

  mutable std::mutex _mutex;
  platform::OperationQueuePtr _fileTraverseQueue;
  // Set by stop(): ends a package measurement under way.
  std::shared_ptr<std::atomic<bool>> _walkStopped;
  std::string _rootPath;
  // The packages measured so far: path → physical size.
  std::unordered_map<std::string, std::int64_t> _mdQueryResults;
  std::atomic<DiskUsageState> _currentState{DiskUsageState::ready};
  std::shared_ptr<DiskFileTreeNode> _rootNode;
  std::shared_ptr<platform::Timer> _progressTimer;
  std::int64_t _previousProgress = 0;
  std::atomic<bool> _isTimeout{false};
  std::shared_ptr<platform::Timer> _timeoutTimer;
  // Each start begins a new generation; work of an older scan sees it and stands down.
  std::uint64_t _generation = 0;
  std::mt19937 _random{std::random_device{}()};
};

}  // namespace tw
