#include "dff/duplicate_finder.h"

#include <sys/stat.h>

#include "platform/dispatch.h"

namespace tw {

using platform::DispatchQueue;

std::optional<platform::image::Bitmap> Photo::createImageThumbnail(const std::string& path, int width) {
  return DFFPhoto::createThumbnail(path, width);
}

bool Photo::isImage(const std::string& path) { return DFFPhoto::isImage(path); }

std::optional<platform::image::Bitmap> Photo::createThumbnailIfIsImage(const std::string& path, int width) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !isImage(path)) return std::nullopt;
  return createImageThumbnail(path, width);
}

std::shared_ptr<DuplicateFileFinder> DuplicateFileFinder::shared() {
  static std::shared_ptr<DuplicateFileFinder> instance = std::make_shared<DuplicateFileFinder>();
  return instance;
}

DuplicateGroups DuplicateFileFinder::convert(const DFFGroups& groups) {
  DuplicateGroups converted;
  converted.reserve(groups.size());
  for (const auto& group : groups) {
    std::vector<Duplicate> items;
    items.reserve(group.size());
    for (const auto& item : group) {
      File file(item->url, item->size);
      if (const auto* photo = dynamic_cast<const DFFPhoto*>(item.get())) {
        items.push_back(Duplicate::photo(Photo{photo->id, std::move(file)}));
      } else {
        items.push_back(Duplicate::file(std::move(file)));
      }
    }
    converted.push_back(std::move(items));
  }
  return converted;
}

void DuplicateFileFinder::start(bool isOnlyDuplicates) {
  auto queue = DispatchQueue::makeSerial("start(isOnlyDuplicates:)");
  auto self = shared_from_this();
  queue->async([self, queue, isOnlyDuplicates] {
    DFFResult result = self->find(isOnlyDuplicates);
    auto duplicates = std::make_shared<DuplicateGroups>(convert(result.duplicateFiles));
    auto similar = std::make_shared<DuplicateGroups>(convert(result.similarFiles));
    std::weak_ptr<DuplicateFileFinder> weakSelf = self;
    DispatchQueue::main()->async([weakSelf, duplicates, similar] {
      auto finder = weakSelf.lock();
      if (!finder) return;
      if (auto delegate = finder->delegate.lock()) delegate->duplicateFileFinderCompleted(*duplicates, *similar);
    });
  });
}

void DuplicateFileFinder::progress(double value) {
  std::weak_ptr<DuplicateFileFinder> weakSelf = weak_from_this();
  DispatchQueue::main()->async([weakSelf, value] {
    auto finder = weakSelf.lock();
    if (!finder) return;
    if (auto delegate = finder->delegate.lock()) delegate->duplicateFileFinderProgress(value);
  });
}

void DuplicateFileFinder::current(const URL& url) {
  std::weak_ptr<DuplicateFileFinder> weakSelf = weak_from_this();
  DispatchQueue::main()->async([weakSelf, url] {
    auto finder = weakSelf.lock();
    if (!finder) return;
    if (auto delegate = finder->delegate.lock()) delegate->duplicateFileFinderCurrent(url);
  });
}

std::shared_ptr<TWPhotoLibraryLoader::Library> TWPhotoLibraryLoader::fromPath(const std::string&) { return nullptr; }

std::vector<TWPhotoLibraryLoader::Asset> TWPhotoLibraryLoader::fetchAssets(const std::vector<std::string>&,
                                                                         const std::shared_ptr<Library>&) {
  return {};
}

std::optional<URL> SystemPhotoLibraryFinder::getSystemPhotoLibraryPath(const std::string&) { return std::nullopt; }

}  // namespace tw
