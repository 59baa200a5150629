// The removal job: removes files (deleted, moved to the Trash or shredded) with the
// user's rights, hands what the user may not remove and every root command to the
// privileged helper, cleans purgeable space and deletes photo-library items, in that
// order. Every report reaches the delegate on the main queue; deleterCompleted() is
// sent exactly once. The caller drives the job from the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dff/duplicate_finder.h"

namespace tw {

class HelperConnection;
class TWFileDeleter;

class DeleterDelegate {
 public:
  virtual ~DeleterDelegate() = default;
  // An item is being worked on ("/" when purgeable cleaning begins).
  virtual void deleterCurrent(const std::string& path) = 0;
  // currentCount / totalCount, after each counted item.
  virtual void deleterProgress(double fraction) = 0;
  // An item succeeded (no message), or purgeable cleaning ended (path "/").
  virtual void deleterDeleted(const std::string& path, const std::optional<std::string>& error) = 0;
  // An item failed: the errno of the user-level removal, 0 from the helper or the photo library.
  virtual void deleterFailed(const std::string& path, std::int32_t code) = 0;
  // The photo deletion failed as a whole; answer true to try again, false to give up.
  virtual void deleterPhotosFailed(bool isAuthorizationError, std::function<void(bool)> retry) = 0;
  // The job is over (sent once).
  virtual void deleterCompleted() = 0;
};

class Deleter : public std::enable_shared_from_this<Deleter> {
 public:
  static std::shared_ptr<Deleter> make(std::vector<std::string> files, std::vector<Photo> photos,
                                       std::optional<std::string> photoLibraryPath, std::vector<std::string> scripts,
                                       bool isCleanPurgeableSpace);
  ~Deleter();

  std::weak_ptr<DeleterDelegate> delegate;
  // Set before start(): move files to the Trash / shred them instead of deleting.
  bool isMoveToTrash = false;
  bool isShredder = false;
  // Install the helper when it is missing (may ask for authorization). Off: a job
  // only uses a helper that is already installed.
  bool installHelperWhenNeeded = true;

  void start();
  void pause();
  void stop();

  // The helper connection failed while it was removing or running scripts.
  bool helperActionError() const { return _helperActionError; }
  // The paths (and whether root commands) that needed the helper when it could not be
  // reached; each such path was reported as failed with its original errno.
  const std::vector<std::string>& pathsNeedingHelper() const { return _pathsNeedingHelper; }
  bool scriptsNeedingHelper() const { return _scriptsNeedingHelper; }
  // Root commands the helper finished without launching (it runs only the root
  // commands of its installed uninstall catalogue).
  std::size_t scriptsNotLaunched() const { return _scriptsNotLaunched; }
  bool isDeletingPhotos() const;
  std::int64_t totalCount() const { return _totalCount; }

  // Test seams: how phase 1 makes its file deleter, and phase 2 its helper connection.
  using FileDeleterFactory = std::function<std::shared_ptr<TWFileDeleter>(std::vector<std::string>)>;
  using ConnectionFactory = std::function<std::shared_ptr<HelperConnection>()>;
  void setFileDeleterFactory(FileDeleterFactory factory) { _fileDeleterFactory = std::move(factory); }
  void setConnectionFactory(ConnectionFactory factory) { _connectionFactory = std::move(factory); }

  class Wrapper;  // a phase: start, pause, stop
  class FileDeleterWrapper;
  class HelperDeleterWrapper;
  class PhotoDeleter;

  // Use make(); public for make_shared.
  Deleter(std::vector<std::string> files, std::vector<Photo> photos, std::optional<std::string> photoLibraryPath,
          std::vector<std::string> scripts, bool isCleanPurgeableSpace);

 private:
  enum class State { created = 0, paused = 1, started = 2, stopped = 3, completed = 4 };
  void reportItem(const std::string& path, bool success, std::int32_t code);
  void advanceProgress();
  void endOfFileDeletion(std::vector<std::string> erroredPaths, std::vector<int> erroredCodes);
  void endOfHelperDeletion();
  void cleanPurgeableSpace();
  void finishPurgeableSpace(std::optional<std::string> message);
  void complete();
  void runWrapper(std::shared_ptr<Wrapper> wrapper);
  // Photo-asset deletion: completion(success, isAuthorizationError) on the main queue.
  void deletePhotoAssets(std::function<void(bool, bool)> completion);
  void photosFinished(bool success);
  friend class FileDeleterWrapper;
  friend class HelperDeleterWrapper;
  friend class PhotoDeleter;

  std::shared_ptr<Wrapper> _deleter;
  std::vector<std::string> _files;
  std::vector<Photo> _photos;
  std::vector<std::string> _scripts;
  std::int64_t _totalCount = 0;
  std::int64_t _currentCount = 0;
  bool _isCleanPurgeableSpace = false;
  bool _isCleanningPurgeableSpace = false;
  bool _helperActionError = false;
  State _state = State::created;
  std::optional<std::string> _photoLibraryPath;
  std::vector<std::string> _pathsNeedingHelper;
  bool _scriptsNeedingHelper = false;
  std::size_t _scriptsNotLaunched = 0;
  FileDeleterFactory _fileDeleterFactory;
  ConnectionFactory _connectionFactory;
};

}  // namespace tw
