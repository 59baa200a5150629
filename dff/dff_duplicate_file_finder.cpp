/*
 * Wraps the dff duplicate engine for the application. Each DFFDuplicateFileFinder makes its own
 * engine and installs it as gEngine; engine() returns the installed engine, falling back to the
 * object's own, so every finder object drives the most recently installed one. Settings live under
 * _settingsMutex and are copied into the engine only when find starts, and find holds gSearchMutex
 * across the search, the conversion into DFFFile objects and the release of the engine's files.
 * The engine's progress and path reports reach the virtual progress and current hooks of the
 * object that made it.
 */
#include "dff/dff_duplicate_file_finder.h"

#include <mutex>

#include "dff/image_hash.h"
#include "dff/items.h"
#include "platform/locations.h"

namespace tw {

namespace {

// The one engine of the process: one search at a time.
std::mutex gEngineMutex;
// Held for a whole find, so searches from any finder object run one after another.
std::mutex gSearchMutex;
// The engine of the finder constructed last; older finder objects use it through engine() as well.
std::shared_ptr<dff::DuplicateFileFinder> gEngine;

std::vector<dff::Path> enginePaths(const std::vector<URL>& urls) {
  std::vector<dff::Path> paths;
  paths.reserve(urls.size());
  for (const auto& url : urls) paths.emplace_back(url.path());
  return paths;
}

}  // namespace

std::optional<platform::image::Bitmap> DFFPhoto::createThumbnail(const std::string& path, int size) {
  return platform::image::createThumbnail(path, size);
}

bool DFFPhoto::isImage(const std::string& path) {
  // A size-0 File is built only to hand the path to dff::isImage.
  dff::File file{dff::Path(path), 0};
  return dff::isImage(file);
}

DFFDuplicateFileFinder::DFFDuplicateFileFinder() {
  // Both callbacks capture this, which is why the destructor stops the engine and uninstalls it.
  _ownEngine = std::make_shared<dff::DuplicateFileFinder>([this](double value) { progress(value); },
                                                          [this](const dff::Path& path) {
                                                            current(URL::fileURL(path.str()));
                                                          });
  std::lock_guard lock(gEngineMutex);
  gEngine = _ownEngine;
}

DFFDuplicateFileFinder::~DFFDuplicateFileFinder() {
  // The engine calls back into this object: it must not outlive it as the
  // installed engine.
  _ownEngine->stop();
  std::lock_guard lock(gEngineMutex);
  // Only cleared when still ours, so a newer finder's engine stays installed.
  if (gEngine == _ownEngine) gEngine.reset();
}

std::shared_ptr<dff::DuplicateFileFinder> DFFDuplicateFileFinder::engine() const {
  std::lock_guard lock(gEngineMutex);
  // Falls back to the object's own engine once another finder's destructor has cleared gEngine.
  return gEngine ? gEngine : _ownEngine;
}

std::vector<URL> DFFDuplicateFileFinder::rootFolderURLs() const {
  std::lock_guard lock(_settingsMutex);
  return _rootFolderURLs;
}

void DFFDuplicateFileFinder::setRootFolderURLs(std::vector<URL> urls) {
  std::lock_guard lock(_settingsMutex);
  _rootFolderURLs = std::move(urls);
}

std::vector<URL> DFFDuplicateFileFinder::excludePaths() const {
  std::lock_guard lock(_settingsMutex);
  return _excludePaths;
}

void DFFDuplicateFileFinder::setExcludePaths(std::vector<URL> urls) {
  std::lock_guard lock(_settingsMutex);
  _excludePaths = std::move(urls);
}

std::vector<std::string> DFFDuplicateFileFinder::excludeExtensions() const {
  std::lock_guard lock(_settingsMutex);
  return _excludeExtensions;
}

void DFFDuplicateFileFinder::setExcludeExtensions(std::vector<std::string> extensions) {
  std::lock_guard lock(_settingsMutex);
  _excludeExtensions = std::move(extensions);
}

bool DFFDuplicateFileFinder::includeHiddenFolders() const {
  std::lock_guard lock(_settingsMutex);
  return _includeHiddenFolders;
}

void DFFDuplicateFileFinder::setIncludeHiddenFolders(bool include) {
  std::lock_guard lock(_settingsMutex);
  _includeHiddenFolders = include;
}

std::int64_t DFFDuplicateFileFinder::minFileSize() const {
  std::lock_guard lock(_settingsMutex);
  return _minFileSize;
}

void DFFDuplicateFileFinder::setMinFileSize(std::int64_t size) {
  std::lock_guard lock(_settingsMutex);
  _minFileSize = size;
}

bool DFFDuplicateFileFinder::usesHashCache() const {
  std::lock_guard lock(_settingsMutex);
  return _usesHashCache;
}

void DFFDuplicateFileFinder::setUsesHashCache(bool uses) {
  std::lock_guard lock(_settingsMutex);
  _usesHashCache = uses;
}

// The ticket comes from the engine in use, the same one stop() and find reach.
std::uint64_t DFFDuplicateFileFinder::searchTicket() const { return engine()->stopTicket(); }

DFFResult DFFDuplicateFileFinder::find(bool onlyDuplicates, std::uint64_t ticket) {
  // The engine is picked before waiting on gSearchMutex, so a finder constructed during that wait
  // does not take over this search.
  auto finder = engine();
  // The engine's items live from its search until they are converted and
  // released: the next search waits for all of it.
  std::lock_guard searching(gSearchMutex);
  {
    // The settings lock is held only while copying, so setters called during the search wait no
    // longer than the copy.
    std::lock_guard lock(_settingsMutex);
    finder->roots = enginePaths(_rootFolderURLs);
    finder->excludePaths = enginePaths(_excludePaths);
    finder->excludeExtensions = _excludeExtensions;
    finder->includeHiddenFolders = _includeHiddenFolders;
    finder->minFileSize = _minFileSize;
    // With a prepared volume in place of "/", links along the roots and paths a
    // photo library records are read inside it.
    finder->volumeRoot = platform::Locations::isLiveRoot() ? dff::Path() : dff::Path(platform::Locations::root());
    // The cache is opened afresh for each search and dropped after it, so toggling usesHashCache
    // takes effect on the next find.
    finder->hashCache = _usesHashCache ? dff::HashCache::open(dff::HashCache::defaultBase()) : nullptr;
  }
  dff::Groups duplicates, similar;
  finder->find(duplicates, similar, onlyDuplicates, ticket);
  // Conversion must come before releaseFiles because the groups hold raw pointers to the engine's
  // files.
  DFFResult result{convertResult(duplicates), convertResult(similar)};
  finder->releaseFiles();
  finder->hashCache.reset();
  return result;
}

DFFGroups DFFDuplicateFileFinder::convertResult(const dff::Groups& groups) const {
  DFFGroups converted;
  converted.reserve(groups.size());
  for (const auto& group : groups) {
    std::vector<std::shared_ptr<DFFFile>> items;
    items.reserve(group.size());
    for (const dff::File* item : group) {
      // Photos are tested first so they become DFFPhoto objects carrying their id.
      if (const auto* photo = dynamic_cast<const dff::Photo*>(item)) {
        items.push_back(std::make_shared<DFFPhoto>(photo->id, URL::fileURL(photo->path.str()), photo->size,
                                                   dff::ItemCheck::of(*photo)));
      } else if (!item->path.empty()) {
        items.push_back(std::make_shared<DFFFile>(URL::fileURL(item->path.str()), item->size, dff::ItemCheck::of(*item)));
      }
    }
    converted.push_back(std::move(items));
  }
  return converted;
}

// Stops the engine in use, which may be another finder's.
void DFFDuplicateFileFinder::stop() { engine()->stop(); }

// Default hooks do nothing; subclasses override them to receive reports on the search thread.
void DFFDuplicateFileFinder::progress(double) {}
void DFFDuplicateFileFinder::current(const URL&) {}

}  // namespace tw
