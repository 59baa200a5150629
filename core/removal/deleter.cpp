#include "core/removal/deleter.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "core/foundation/analytics.h"
#include "core/helper/helper_connection.h"
#include "core/helper/helper_wire.h"
#include "core/removal/tw_file_deleter.h"
#include "platform/dispatch.h"

namespace tw {
namespace {

void onMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

// Tells the job's delegate, on the main queue, which path is being removed.
void reportCurrent(std::weak_ptr<Deleter> weak, const std::string& path) {
  onMain([weak = std::move(weak), path] {
    auto deleter = weak.lock();
    if (!deleter) return;
    if (auto d = deleter->delegate.lock()) d->deleterCurrent(path);
  });
}

// Errors of the user-level removal that root may overcome. Linux also refuses with
// EPERM what another user owns in a sticky folder.
bool isPermissionError(int error) { return error == EBADF || error == EACCES || error == EPERM; }

std::string nowText() {
  std::time_t t = std::time(nullptr);
  char buffer[64];
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %z", &tm);
  return buffer;
}

}  // namespace

class Deleter::Wrapper {
 public:
  virtual ~Wrapper() = default;
  virtual void start() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
};

// Phase 1: the user-level file deleter.
class Deleter::FileDeleterWrapper final : public Deleter::Wrapper,
                                          public TWFileDeleterDelegate,
                                          public std::enable_shared_from_this<FileDeleterWrapper> {
 public:
  FileDeleterWrapper(std::weak_ptr<Deleter> deleter, std::shared_ptr<TWFileDeleter> fileDeleter, bool escalate)
      : _deleter(std::move(deleter)), _fileDeleter(std::move(fileDeleter)), _escalate(escalate) {}

  void attach() { _fileDeleter->delegate = weak_from_this(); }
  void start() override { _fileDeleter->start(); }
  void pause() override { _fileDeleter->pause(); }
  void stop() override { _fileDeleter->stop(); }

  void fileDeleterCurrent(const std::string& path) override {
    reportCurrent(_deleter, path);
  }
  void fileDeleterDeleted(const std::string& path, int error) override {
    if (_escalate && isPermissionError(error)) {
      std::lock_guard lock(_mutex);
      _erroredPaths.push_back(path);
      _erroredCodes.push_back(error);
      return;
    }
    onMain([weak = _deleter, path, error] {
      if (auto deleter = weak.lock()) deleter->reportItem(path, error == 0, error);
    });
  }
  void scriptDeleted() override {}
  void fileDeleterCompleted() override {
    std::vector<std::string> paths;
    std::vector<int> codes;
    {
      std::lock_guard lock(_mutex);
      paths = _erroredPaths;
      codes = _erroredCodes;
    }
    onMain([weak = _deleter, paths = std::move(paths), codes = std::move(codes)]() mutable {
      if (auto deleter = weak.lock()) deleter->endOfFileDeletion(std::move(paths), std::move(codes));
    });
  }

 private:
  std::weak_ptr<Deleter> _deleter;
  std::shared_ptr<TWFileDeleter> _fileDeleter;
  bool _escalate;
  std::mutex _mutex;
  std::vector<std::string> _erroredPaths;
  std::vector<int> _erroredCodes;
};

// Phase 2: what the user could not remove, and every root command, through the helper.
// The paths go in requests of at most kMaxPathsPerRequest, one after the other (the
// scripts with the last), each sent once the helper has finished the one before.
class Deleter::HelperDeleterWrapper final : public Deleter::Wrapper,
                                            public TWHelperDelegate,
                                            public std::enable_shared_from_this<HelperDeleterWrapper> {
 public:
  HelperDeleterWrapper(std::weak_ptr<Deleter> deleter, std::vector<std::string> files, std::vector<int> codes,
                       std::vector<std::string> scripts, std::shared_ptr<HelperConnection> connection, bool install)
      : _deleter(std::move(deleter)),
        _files(std::move(files)),
        _codes(std::move(codes)),
        _scripts(std::move(scripts)),
        _connection(std::move(connection)),
        _install(install),
        _reported(_files.size(), false),
        _batchEnd(_files.size()) {
    for (std::size_t i = 0; i < _files.size(); ++i) _unreported.emplace(_files[i], i);
  }

  void attach() {
    if (auto deleter = _deleter.lock()) deleter->_helperActionError = false;
    _connection->setDelegate(weak_from_this());
    std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
    _connection->setErrorHandler([weak] {
      auto self = weak.lock();
      if (!self) return;
      auto deleter = self->_deleter.lock();
      if (!deleter) return;
      deleter->_helperActionError = true;
      if (self->_completed) return;
      self->_completed = true;
      self->settleUnreported(*deleter);
      deleter->endOfHelperDeletion();
    });
  }

  void start() override {
    if (_started) {
      _paused = false;
      if (_batchWaiting) {
        _batchWaiting = false;
        sendNextBatch();
      } else if (auto helper = _connection->helper()) {
        helper->resumeDeleting();
      }
      return;
    }
    _started = true;
    if (!_connection->connect(_install) || !_connection->helper()) {
      std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
      onMain([weak] {
        auto self = weak.lock();
        if (!self || self->_completed) return;
        self->_completed = true;
        auto deleter = self->_deleter.lock();
        if (!deleter) return;
        self->failUnreachable(*deleter);
        deleter->endOfHelperDeletion();
      });
      return;
    }
    bool shredder = false;
    if (auto deleter = _deleter.lock()) shredder = deleter->isShredder;
    _connection->helper()->changeMode(shredder);
    sendNextBatch();
    scheduleLivenessCheck();
  }
  void pause() override {
    _paused = true;
    if (auto helper = _connection->helper()) helper->pauseDeleting();
  }
  void stop() override {
    if (_batchWaiting) {
      // Paused between two requests: nothing runs in the helper to stop.
      _batchWaiting = false;
      std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
      onMain([weak] {
        auto self = weak.lock();
        if (!self || self->_completed) return;
        self->_completed = true;
        if (auto deleter = self->_deleter.lock()) deleter->endOfHelperDeletion();
      });
      return;
    }
    if (auto helper = _connection->helper()) helper->stopDeleting();
  }

  void helperDeletingAt(const std::string& path) override {
    reportCurrent(_deleter, path);
  }
  void helperDeletedAt(const std::string& path, bool success) override {
    std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
    onMain([weak, path, success] {
      auto self = weak.lock();
      if (!self || self->_completed) return;
      auto deleter = self->_deleter.lock();
      if (!deleter) return;
      // Only paths this job handed over, each once.
      if (!self->takeUnreported(path)) return;
      deleter->reportItem(path, success, 0);
    });
  }
  void helperLaunchedScript() override {
    std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
    onMain([weak] {
      auto self = weak.lock();
      if (!self || self->_completed || self->_launchedScripts >= self->_scripts.size()) return;
      ++self->_launchedScripts;
      if (auto deleter = self->_deleter.lock()) deleter->advanceProgress();
    });
  }
  void helperDeletionCompleted() override {
    std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
    onMain([weak] {
      auto self = weak.lock();
      if (!self || self->_completed) return;
      auto deleter = self->_deleter.lock();
      if (!deleter) return;
      const bool stopped = deleter->_state == State::stopped;
      if (!stopped && self->_batchEnd > 0) {
        // The next request, once the job is not paused.
        if (self->_paused) self->_batchWaiting = true;
        else self->sendNextBatch();
        return;
      }
      self->_completed = true;
      if (!stopped) {
        // A job that ran to its end and launched fewer scripts than it was given
        // had some refused.
        deleter->_scriptsNotLaunched += self->_scripts.size() - self->_launchedScripts;
        self->settleUnreported(*deleter);
      }
      // A stopped helper job leaves paths unreported: they were not removed.
      deleter->endOfHelperDeletion();
    });
  }

 private:
  // Sends the paths before `_batchEnd`, at most a request's worth, with the scripts
  // when they are the last.
  void sendNextBatch() {
    auto helper = _connection->helper();
    if (!helper) return;  // the connection's error handler ends the phase
    const std::size_t begin = _batchEnd > wire::kMaxPathsPerRequest ? _batchEnd - wire::kMaxPathsPerRequest : 0;
    std::vector<std::string> batch(_files.begin() + static_cast<std::ptrdiff_t>(begin),
                                   _files.begin() + static_cast<std::ptrdiff_t>(_batchEnd));
    _batchEnd = begin;
    helper->deleteAtPaths(std::move(batch), begin == 0 ? _scripts : std::vector<std::string>{});
  }

  bool takeUnreported(const std::string& path) {
    auto it = _unreported.find(path);
    if (it == _unreported.end()) return false;
    _reported[it->second] = true;
    _unreported.erase(it);
    return true;
  }

  // The helper could not be reached at all: every path keeps its user-level error and
  // is recorded as needing the helper, and so are the scripts.
  void failUnreachable(Deleter& deleter) {
    for (std::size_t i = 0; i < _files.size(); ++i) {
      if (_reported[i]) continue;
      _reported[i] = true;
      deleter._pathsNeedingHelper.push_back(_files[i]);
      deleter.reportItem(_files[i], false, i < _codes.size() ? _codes[i] : 0);
    }
    if (_launchedScripts < _scripts.size()) deleter._scriptsNeedingHelper = true;
    finishScripts(deleter);
  }

  // Reports what the helper did not. It may have gone (died, or stopped answering)
  // after removing a path whose report never came: a path that no longer exists is
  // reported removed, as the user-level removal counts a vanished path; one that is
  // still there, or cannot be looked at, failed.
  void settleUnreported(Deleter& deleter) {
    for (std::size_t i = 0; i < _files.size(); ++i) {
      if (_reported[i]) continue;
      _reported[i] = true;
      struct stat st;
      const bool gone = lstat(_files[i].c_str(), &st) != 0 && errno == ENOENT;
      deleter.reportItem(_files[i], gone, 0);
    }
    _unreported.clear();
    finishScripts(deleter);
  }

  // Counts the scripts never reported launched, so the progress ends at 1.
  void finishScripts(Deleter& deleter) {
    while (_launchedScripts < _scripts.size()) {
      ++_launchedScripts;
      deleter.advanceProgress();
    }
  }

  // A helper that stops answering (frozen, or its host stalled) must not keep the job
  // waiting for ever: while the job runs, the helper is asked for a sign of life every
  // few seconds, and one left unanswered ends the phase as a lost connection would.
  void scheduleLivenessCheck() {
    std::weak_ptr<HelperDeleterWrapper> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(platform::seconds(kLivenessInterval), [weak] {
      auto self = weak.lock();
      if (!self || self->_completed) return;
      auto helper = self->_connection->helper();
      if (!helper) return;  // the connection's error handler ends the phase
      auto answered = std::make_shared<std::atomic<bool>>(false);
      helper->test([answered] { answered->store(true); });
      platform::DispatchQueue::main()->asyncAfter(platform::seconds(HelperConnection::kLivenessTimeout), [weak, answered] {
        auto self = weak.lock();
        if (!self || self->_completed) return;
        if (answered->load()) {
          self->scheduleLivenessCheck();
          return;
        }
        self->_connection->close();  // no error handler call follows
        auto deleter = self->_deleter.lock();
        if (!deleter) return;
        deleter->_helperActionError = true;
        self->_completed = true;
        self->settleUnreported(*deleter);
        deleter->endOfHelperDeletion();
      });
    });
  }
  static constexpr double kLivenessInterval = 5.0;

  std::weak_ptr<Deleter> _deleter;
  std::vector<std::string> _files;
  std::vector<int> _codes;
  std::vector<std::string> _scripts;
  std::shared_ptr<HelperConnection> _connection;
  bool _install;
  bool _started = false;
  bool _completed = false;
  bool _paused = false;
  bool _batchWaiting = false;    // a request is due once the job is resumed
  std::vector<bool> _reported;
  std::unordered_multimap<std::string, std::size_t> _unreported;  // path → its index
  std::size_t _batchEnd;         // the paths before it are still to be sent
  std::size_t _launchedScripts = 0;
};

// Phase 4: photo-library items, through the photo library.
class Deleter::PhotoDeleter final : public Deleter::Wrapper, public std::enable_shared_from_this<PhotoDeleter> {
 public:
  explicit PhotoDeleter(std::weak_ptr<Deleter> deleter) : _deleter(std::move(deleter)) {}
  void start() override {
    if (_stated) return;
    _stated = true;
    run();
  }
  void pause() override {}
  void stop() override {}

 private:
  void run() {
    auto deleter = _deleter.lock();
    if (!deleter || deleter->_photos.empty()) return;
    if (!deleter->_photoLibraryPath) {
      // Without the library that holds them the photos cannot be deleted: they fail
      // and the job ends, instead of waiting for ever.
      deleter->photosFinished(false);
      return;
    }
    std::weak_ptr<PhotoDeleter> weak = weak_from_this();
    deleter->deletePhotoAssets([weak](bool success, bool isAuthorizationError) {
      auto self = weak.lock();
      if (!self) return;
      auto deleter = self->_deleter.lock();
      if (!deleter) return;
      if (success) {
        deleter->photosFinished(true);
        return;
      }
      auto d = deleter->delegate.lock();
      if (!d) {
        deleter->photosFinished(false);
        return;
      }
      d->deleterPhotosFailed(isAuthorizationError, [weak](bool retry) {
        onMain([weak, retry] {
          auto self = weak.lock();
          if (!self) return;
          if (retry) {
            self->run();
          } else if (auto deleter = self->_deleter.lock()) {
            deleter->photosFinished(false);
          }
        });
      });
    });
  }

  std::weak_ptr<Deleter> _deleter;
  bool _stated = false;
};

std::shared_ptr<Deleter> Deleter::make(std::vector<std::string> files, std::vector<Photo> photos,
                                       std::optional<std::string> photoLibraryPath, std::vector<std::string> scripts,
                                       bool isCleanPurgeableSpace) {
  return std::make_shared<Deleter>(std::move(files), std::move(photos), std::move(photoLibraryPath),
                                   std::move(scripts), isCleanPurgeableSpace);
}

Deleter::Deleter(std::vector<std::string> files, std::vector<Photo> photos, std::optional<std::string> photoLibraryPath,
                 std::vector<std::string> scripts, bool isCleanPurgeableSpace)
    : _files(std::move(files)),
      _photos(std::move(photos)),
      _scripts(std::move(scripts)),
      _isCleanPurgeableSpace(isCleanPurgeableSpace),
      _photoLibraryPath(std::move(photoLibraryPath)) {
  _totalCount = static_cast<std::int64_t>(_files.size() + _photos.size() + _scripts.size()) +
                (_isCleanPurgeableSpace ? 1 : 0);
}

Deleter::~Deleter() = default;

bool Deleter::isDeletingPhotos() const { return std::dynamic_pointer_cast<PhotoDeleter>(_deleter) != nullptr; }

void Deleter::runWrapper(std::shared_ptr<Wrapper> wrapper) {
  _deleter = std::move(wrapper);
  if (_state == State::started) _deleter->start();
}

void Deleter::start() {
  switch (_state) {
    case State::paused: return;
    case State::created: {
      _state = State::started;
      if (_files.empty() && !_isCleanPurgeableSpace) {
        endOfFileDeletion({}, {});
        return;
      }
      auto fileDeleter = _fileDeleterFactory ? _fileDeleterFactory(_files) : TWFileDeleter::make(_files, {});
      fileDeleter->isMoveToTrash = isMoveToTrash;
      fileDeleter->isShredder = isShredder;
      // What could not be moved to the Trash is reported, never deleted by root instead.
      auto wrapper = std::make_shared<FileDeleterWrapper>(weak_from_this(), fileDeleter, !isMoveToTrash);
      wrapper->attach();
      runWrapper(wrapper);
      return;
    }
    default:
      if (_deleter) _deleter->start();
  }
}

void Deleter::pause() {
  if (_state != State::started || !_deleter) return;
  _deleter->pause();
}

void Deleter::stop() {
  switch (_state) {
    case State::created:
      complete();
      return;
    case State::paused:
    case State::started:
      _state = State::stopped;
      if (_deleter) _deleter->stop();
      if (_isCleanningPurgeableSpace) complete();
      return;
    default: return;
  }
}

void Deleter::reportItem(const std::string& path, bool success, std::int32_t code) {
  if (auto d = delegate.lock()) {
    if (success) d->deleterDeleted(path, std::nullopt);
    else d->deleterFailed(path, code);
  }
  advanceProgress();
}

void Deleter::advanceProgress() {
  _currentCount += 1;
  if (auto d = delegate.lock()) {
    d->deleterProgress(_totalCount > 0 ? static_cast<double>(_currentCount) / static_cast<double>(_totalCount) : 1.0);
  }
}

void Deleter::endOfFileDeletion(std::vector<std::string> erroredPaths, std::vector<int> erroredCodes) {
  if (_state == State::stopped) {
    complete();
    return;
  }
  if (_state == State::completed) return;
  if (erroredPaths.empty() && _scripts.empty()) {
    endOfHelperDeletion();
    return;
  }
  auto connection = _connectionFactory ? _connectionFactory() : std::make_shared<HelperConnection>();
  auto wrapper = std::make_shared<HelperDeleterWrapper>(weak_from_this(), std::move(erroredPaths),
                                                        std::move(erroredCodes), _scripts, connection,
                                                        installHelperWhenNeeded);
  wrapper->attach();
  runWrapper(wrapper);
}

void Deleter::endOfHelperDeletion() {
  if (_state == State::stopped) {
    complete();
    return;
  }
  if (_state == State::completed) return;
  if (_isCleanPurgeableSpace && !_isCleanningPurgeableSpace) cleanPurgeableSpace();
  if (_photos.empty()) {
    if (!_isCleanPurgeableSpace) complete();
    return;
  }
  if (std::dynamic_pointer_cast<PhotoDeleter>(_deleter)) return;  // already under way
  auto wrapper = std::make_shared<PhotoDeleter>(weak_from_this());
  runWrapper(wrapper);
}

void Deleter::cleanPurgeableSpace() {
  _isCleanningPurgeableSpace = true;
  if (auto d = delegate.lock()) d->deleterCurrent("/");
  // This system keeps no purgeable store: nothing to recover, no error.
  std::weak_ptr<Deleter> weak = weak_from_this();
  platform::DispatchQueue::global()->async([weak] {
    onMain([weak] {
      if (auto self = weak.lock()) self->finishPurgeableSpace(std::nullopt);
    });
  });
}

void Deleter::finishPurgeableSpace(std::optional<std::string> message) {
  if (_state == State::completed) return;
  _isCleanPurgeableSpace = false;
  _isCleanningPurgeableSpace = false;
  _currentCount += 1;
  if (auto d = delegate.lock()) d->deleterDeleted("/", message);
  if (auto d = delegate.lock()) d->deleterProgress(static_cast<double>(_currentCount) / static_cast<double>(_totalCount));
  if (_currentCount != _totalCount && !_helperActionError) return;
  endOfHelperDeletion();
}

void Deleter::deletePhotoAssets(std::function<void(bool, bool)> completion) {
  analytics()->report(AnalyticsEvent::photoDeletionBegan);
  std::vector<std::string> ids;
  for (const auto& photo : _photos) ids.push_back(photo.id);
  const std::string path = *_photoLibraryPath;
  auto finish = [completion](bool success, bool authorization) {
    onMain([completion, success, authorization] { completion(success, authorization); });
  };
  auto library = TWPhotoLibraryLoader::fromPath(path);
  if (!library) {
    analytics()->report(AnalyticsEvent::photoDeletion, {{"info", "load library failed: " + path}});
    finish(false, false);
    return;
  }
  auto assets = TWPhotoLibraryLoader::fetchAssets(ids, library);
  if (assets.empty()) {
    analytics()->report(AnalyticsEvent::photoDeletion,
                        {{"info", "load library assets count: " + std::to_string(ids.size()) + " failed, result is empty"}});
    finish(false, false);
    return;
  }
  // No photo library can change its assets here.
  analytics()->report(AnalyticsEvent::photoDeletion,
                      {{"stat", "other_err"}, {"tm", nowText()}, {"num", std::to_string(ids.size())}});
  finish(false, false);
}

void Deleter::photosFinished(bool success) {
  if (_state == State::completed) return;
  for (const auto& photo : _photos) reportItem(photo.file.url().path(), success, 0);
  complete();
}

void Deleter::complete() {
  if (_state == State::completed) return;
  _state = State::completed;
  if (auto d = delegate.lock()) d->deleterCompleted();
  // Released after the current call returns: a wrapper may be running on the stack.
  if (auto running = std::move(_deleter)) onMain([running] {});
}

}  // namespace tw
