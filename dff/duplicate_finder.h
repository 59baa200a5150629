// The public duplicate finder: runs one search at a time on its own queue and
// reports to its delegate on the main queue.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/foundation/file.h"
#include "dff/dff_duplicate_file_finder.h"

namespace tw {

// A photo of a photo library. Equal when the files' URLs are equal.
struct Photo {
  std::string id;
  File file;

  friend bool operator==(const Photo& a, const Photo& b) { return a.file.url() == b.file.url(); }

  // A thumbnail of longer side `width`; none when the image service makes none.
  static std::optional<platform::image::Bitmap> createImageThumbnail(const std::string& path, int width);
  static bool isImage(const std::string& path);
  // None unless the file exists and is an image; then its thumbnail.
  static std::optional<platform::image::Bitmap> createThumbnailIfIsImage(const std::string& path, int width);
};

// One member of a duplicate or similar group: a plain file or a library photo.
class Duplicate {
 public:
  // `check`: the member's kind and stamps as the search left it (none for
  // members made by hand).
  static Duplicate file(File value, std::optional<dff::ItemCheck> check = std::nullopt) {
    Duplicate item(std::move(value));
    item._check = std::move(check);
    return item;
  }
  static Duplicate photo(Photo value, std::optional<dff::ItemCheck> check = std::nullopt) {
    Duplicate item(std::move(value));
    item._check = std::move(check);
    return item;
  }

  bool isPhoto() const { return std::holds_alternative<Photo>(_value); }
  // The file of either case.
  const File& fileValue() const { return isPhoto() ? std::get<Photo>(_value).file : std::get<File>(_value); }
  const Photo* photoValue() const { return std::get_if<Photo>(&_value); }
  const std::optional<dff::ItemCheck>& check() const { return _check; }

  friend bool operator==(const Duplicate& a, const Duplicate& b) { return a._value == b._value; }

 private:
  explicit Duplicate(File value) : _value(std::move(value)) {}
  explicit Duplicate(Photo value) : _value(std::move(value)) {}
  std::variant<File, Photo> _value;
  std::optional<dff::ItemCheck> _check;
};

using DuplicateGroups = std::vector<std::vector<Duplicate>>;

class DuplicateFileFinderDelegate {
 public:
  virtual ~DuplicateFileFinderDelegate() = default;
  virtual void duplicateFileFinderCurrent(const URL& url) = 0;
  virtual void duplicateFileFinderProgress(double progress) = 0;
  virtual void duplicateFileFinderCompleted(const DuplicateGroups& duplicates, const DuplicateGroups& similar) = 0;
};

class DuplicateFileFinder : public DFFDuplicateFileFinder, public std::enable_shared_from_this<DuplicateFileFinder> {
 public:
  // The one instance, created on first use.
  static std::shared_ptr<DuplicateFileFinder> shared();

  std::weak_ptr<DuplicateFileFinderDelegate> delegate;

  // Runs one search on the queue "start(isOnlyDuplicates:)"; the groups arrive
  // through duplicateFileFinderCompleted on the main queue (also after stop()).
  // A start while a search runs waits for that search to end (and its
  // completion to be sent), so every start gets its own completion.
  void start(bool isOnlyDuplicates);

  // Reports hop to the main queue at most one at a time: while one waits to be
  // delivered, newer values replace the value it will deliver.
  void progress(double value) override;
  void current(const URL& url) override;

  // Use shared(); public for make_shared.
  DuplicateFileFinder() = default;

 private:
  static DuplicateGroups convert(const DFFGroups& groups);

  std::mutex _reportMutex;
  bool _progressPending = false;
  double _latestProgress = 0;
  double _queuedProgress = -1;  // the value when the last hop was queued
  static constexpr double kProgressQuantum = 0.001;
  bool _currentPending = false;
  URL _latestCurrent;
};

// The photo framework is not available here: no library opens.
class TWPhotoLibraryLoader {
 public:
  struct Library {};
  struct Asset {};
  static std::shared_ptr<Library> fromPath(const std::string& path);
  static std::vector<Asset> fetchAssets(const std::vector<std::string>& uuids, const std::shared_ptr<Library>& lib);
};

class SystemPhotoLibraryFinder {
 public:
  // The system photo library named by the preference domain's bookmark; none here,
  // where no such preference exists.
  static std::optional<URL> getSystemPhotoLibraryPath(const std::string& preferencesDomain);
};

}  // namespace tw
