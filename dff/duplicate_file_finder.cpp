#include "dff/duplicate_file_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "dff/dir_handle.h"
#include "dff/file_reader.h"
#include "dff/md5.h"
#include "dff/package_hasher.h"
#include "dff/package_kind.h"
#include "dff/parallel.h"
#include "dff/pass_scheduler.h"
#include "dff/photo_library_reader.h"
#include "dff/search_roots.h"
#include "dff/tree_stamp.h"
#include "platform/skipped_folders.h"

namespace dff {

void dropRepeatedFiles(Group& group) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  std::set<std::string_view> paths;
  group.erase(std::remove_if(group.begin(), group.end(),
                             [&](const File* item) {
                               const bool repeatedPath = !paths.insert(item->path.str()).second;
                               if (!item->stamp) return repeatedPath;
                               return !files.emplace(item->stamp->device, item->stamp->inode).second || repeatedPath;
                             }),
              group.end());
}

namespace {

constexpr std::string_view kPhotoLibraryExtension = ".photosLibrary";

// The moment (processor time) of the last current-path report, shared by all finders.
std::atomic<std::clock_t> gLastCurrentReport{0};

std::int64_t nowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}


unsigned char entryKind(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

std::optional<struct stat> entryInfo(DIR* dir, const char* name) {
  struct stat info {};
  if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}


// A digest shared by several containers marks them all as duplicates; a digest of
// one marks its container unique (and so its parents non-duplicates).
void markDuplicateContainers(Duplicate<HashValue, Container*>& tree) {
  for (auto& node : tree) {
    if (node.values.size() > 1) {
      for (Container* item : node.values) item->duplicate = true;
    } else {
      node.values.front()->unique = true;
    }
  }
}

// Emits every digest of several items as a group. One file met twice (a hard
// link, a bind mount, a library photo that also lies in a searched folder) is
// listed once, never as its own copy. Items inside duplicated containers stand
// for each other: when every item sits in one, the containers' groups already
// cover them and the group is left out; otherwise only one item per group of
// duplicated containers is listed, so that whichever member of each group a
// person keeps, a copy stays (with the other items listed too, keeping one of
// them and a container of the other group could leave none).
template <class T>
void filter(const Duplicate<HashValue, T*>& tree, Groups& out) {
  auto covered = [](const File* item) { return item->parent && item->parent->duplicate; };
  for (auto& node : tree) {
    if (node.values.size() < 2) continue;
    Group group(node.values.begin(), node.values.end());
    dropRepeatedFiles(group);
    if (group.size() < 2 || std::all_of(group.begin(), group.end(), covered)) continue;
    std::set<std::pair<int, HashValue>> containerGroups;
    group.erase(std::remove_if(group.begin(), group.end(),
                               [&](const File* item) {
                                 return covered(item) &&
                                        !containerGroups.emplace(fileTypeId(*item->parent), item->parent->hash).second;
                               }),
                group.end());
    if (group.size() > 1) out.push_back(std::move(group));
  }
}

}  // namespace

struct DuplicateFileFinder::Search {
  Duplicate<std::int64_t, File*> sizeFiles;
  Duplicate<std::int64_t, Symlink*> sizeSymlinks;
  Duplicate<std::int64_t, Package*> sizePackages;
  std::vector<Package*> unknownSizePackages;
  Duplicate<HashValue, File*> hashFiles;
  Duplicate<HashValue, Container*> hashPackages;
  Duplicate<HashValue, Container*> hashFolders;
  std::vector<File*> imageCandidates;
  // Folders already walked, by device and inode: a folder reached a second way
  // (a bind mount, a root given twice) is walked once.
  std::set<std::pair<dev_t, ino_t>> walkedFolders;
  bool collectImages = true;
  std::int64_t fileCount = 1;
  double position = 0.3;
  double step = 0;
  std::unique_ptr<ParallelRunner> runner;
};

DuplicateFileFinder::DuplicateFileFinder(ProgressCallback progress, CurrentCallback current)
    : _progress(std::move(progress)), _current(std::move(current)) {}

DuplicateFileFinder::~DuplicateFileFinder() = default;

void DuplicateFileFinder::releaseFiles() {
  _rootDirectories.clear();
  _libraries.clear();
}

// ---------------------------------------------------------------------------------
// Helpers

bool DuplicateFileFinder::isPackage(const Path& path) {
  struct stat info {};
  if (::stat(path.cStr(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return isPackageName(path.name());
}

bool DuplicateFileFinder::withExtension(std::string_view name, std::string_view ext) {
  if (name.size() <= ext.size()) return false;
  return ::strncasecmp(name.data() + (name.size() - ext.size()), ext.data(), ext.size()) == 0;
}

bool DuplicateFileFinder::exclude(std::string_view entryName) const {
  for (const auto& ext : excludeExtensions) {
    if (withExtension(entryName, ext)) return true;
  }
  return false;
}

bool DuplicateFileFinder::exclude(const Path& path) const {
  for (const auto& excluded : _excludedPaths) {
    if (excluded.size() == path.size() && ::strncasecmp(excluded.cStr(), path.cStr(), path.size()) == 0) return true;
  }
  return false;
}

std::int64_t DuplicateFileFinder::packageFileSize(const Path& path) {
  PackageMetadata metadata = packageMetadata(path);
  if (!metadata.size || !metadata.nodeCount) return 0;
  return *metadata.size > *metadata.nodeCount ? *metadata.size : 0;
}

bool DuplicateFileFinder::hashSymlink(const Symlink& link, HashValue& out) {
  auto target = readLinkTarget(link.path);
  if (!target || static_cast<std::int64_t>(target->size()) != link.size) return false;
  MD5 md5;
  md5.update(target->data(), target->size());
  md5.hashValue(out);
  return true;
}

void DuplicateFileFinder::notifyCurrentPath(const Path& path) {
  constexpr std::clock_t kInterval = CLOCKS_PER_SEC / 25;  // 0.04 s
  // Reading the processor clock is a system call: look at it every few items only.
  constexpr unsigned kItemsPerClockReading = 64;
  if (_reportCountdown.fetch_add(1, std::memory_order_relaxed) % kItemsPerClockReading != 0) return;
  std::clock_t now = std::clock();
  std::clock_t last = gLastCurrentReport.load(std::memory_order_relaxed);
  if (now - last < kInterval) return;
  gLastCurrentReport.store(now, std::memory_order_relaxed);
  if (_current) _current(path);
}

void DuplicateFileFinder::addStep() {
  _search->position = std::min(0.5, _search->position + _search->step);
  if (_progress) _progress(_search->position);
}

void DuplicateFileFinder::handToSimilar(File* file) {
  // Only collected here; hashed after the content stage, in this order.
  if (_search->collectImages) _search->imageCandidates.push_back(file);
}

// ---------------------------------------------------------------------------------
// The search

void DuplicateFileFinder::find(Groups& duplicates, Groups& similar, bool onlyDuplicates, std::uint64_t ticket) {
  std::lock_guard searching(_searchMutex);
  _searchTicket.store(ticket);
  _reportCountdown.store(0, std::memory_order_relaxed);
  _excludedPaths.clear();
  for (const auto& path : excludePaths) _excludedPaths.push_back(normalizedPath(path, volumeRoot));
  _search = std::make_unique<Search>();
  Search& search = *_search;
  search.collectImages = !onlyDuplicates;
  _searchStart = nowNanoseconds();
  _statistics = {};
  const std::uint64_t bytesBefore = FileReader::bytesReadInProcess();
  search.runner = std::make_unique<ParallelRunner>(_hashThreads ? _hashThreads : ParallelRunner::defaultThreads());

  for (const auto& root : searchRoots(roots, volumeRoot)) {
    if (exclude(root)) continue;
    if (root.size() >= 15 && withExtension(root.str(), kPhotoLibraryExtension)) {
      if (auto library = scanPhotoLibrary(root)) _libraries.push_back(std::move(library));
    } else {
      _rootDirectories.push_back(scanFolderTree(root));
    }
  }
  if (_progress) _progress(0.3);

  findDuplicateFiles(0.2 / static_cast<double>(search.fileCount));
  if (_progress) _progress(0.5);

  if (!onlyDuplicates) {
    ImageTree images;
    calcImageHash(search.imageCandidates, images);
    findSimilarFiles(images, similar);
    if (_progress) _progress(0.55);
  }

  findDuplicateLinks();
  if (_progress) _progress(0.6);

  findDuplicatePackages();
  if (_progress) _progress(0.8);

  for (const auto& root : _rootDirectories) findDuplicateFolders(*root);
  markDuplicateContainers(search.hashFolders);
  confirmDuplicateContainers();
  if (_progress) _progress(0.9);

  filter(search.hashFiles, duplicates);
  filter(search.hashPackages, duplicates);
  filter(search.hashFolders, duplicates);
  if (hashCache) hashCache->flush();
  _statistics.bytesRead = FileReader::bytesReadInProcess() - bytesBefore;
  _search.reset();
}

std::shared_ptr<Directory> DuplicateFileFinder::scanFolderTree(const Path& rootPath) {
  auto root = std::make_shared<Directory>(rootPath, 0, nullptr);
  if (stopped()) return root;
  Search& search = *_search;
  std::vector<Directory*> stack{root.get()};
  while (!stack.empty()) {
    Directory* folder = stack.back();
    stack.pop_back();
    if (stopped()) {
      folder->unique = true;
      break;
    }
    DirHandle dir(folder->path.cStr());
    if (!dir.get()) {
      tw::platform::noteSkippedFolder(folder->path.cStr(), errno);
      folder->unique = true;
      continue;
    }
    struct stat folderInfo {};
    if (::fstat(::dirfd(dir.get()), &folderInfo) != 0 ||
        !search.walkedFolders.emplace(folderInfo.st_dev, folderInfo.st_ino).second) {
      folder->unique = true;
      continue;
    }
    folder->stamp = Stamp::of(folderInfo);
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name(entry->d_name);
      // The path and stamp of a link or file entry; none (and the folder can no
      // longer be a duplicate) when it cannot be read or is below the minimum.
      auto sizedEntry = [&]() -> std::optional<std::pair<Path, Stamp>> {
        Path path = folder->path / name;
        notifyCurrentPath(path);
        auto info = entryInfo(dir.get(), entry->d_name);
        if (!info || info->st_size < minFileSize) {
          folder->unique = true;
          return std::nullopt;
        }
        return std::make_pair(std::move(path), Stamp::of(*info));
      };
      switch (entryKind(dir.get(), *entry)) {
        case DT_LNK: {
          auto sized = sizedEntry();
          if (!sized) break;
          auto& [path, stamp] = *sized;
          auto link = std::make_shared<Symlink>(std::move(path), stamp.size, folder);
          link->stamp = stamp;
          search.sizeSymlinks.add(stamp.size, link.get());
          folder->children.push_back(std::move(link));
          break;
        }
        case DT_REG: {
          if (name == ".DS_Store") break;
          if (exclude(name)) {
            folder->unique = true;
            break;
          }
          auto sized = sizedEntry();
          if (!sized) break;
          auto& [path, stamp] = *sized;
          auto file = std::make_shared<File>(std::move(path), stamp.size, folder);
          file->stamp = stamp;
          search.sizeFiles.add(stamp.size, file.get());
          folder->children.push_back(std::move(file));
          ++search.fileCount;
          break;
        }
        case DT_DIR: {
          if (specialDirectory(name)) break;
          Path path = folder->path / name;
          notifyCurrentPath(path);
          if (isPackageName(name)) {
            if (exclude(name)) {
              folder->unique = true;
              break;
            }
            std::int64_t size = packageFileSize(path);
            auto info = entryInfo(dir.get(), entry->d_name);
            if (size != 0 && size < minFileSize) {
              folder->unique = true;
              break;
            }
            auto package = std::make_shared<Package>(std::move(path), folder);
            if (info) package->stamp = Stamp::of(*info);
            if (size == 0) search.unknownSizePackages.push_back(package.get());
            else search.sizePackages.add(size, package.get());
            folder->children.push_back(std::move(package));
            break;
          }
          if ((includeHiddenFolders || name.front() != '.') && !exclude(path)) {
            auto child = std::make_shared<Directory>(std::move(path), 0, folder);
            stack.push_back(child.get());
            folder->children.push_back(std::move(child));
          } else {
            folder->unique = true;
          }
          break;
        }
        default:
          folder->unique = true;
          break;
      }
    }
  }
  return root;
}

std::shared_ptr<PhotoLibrary> DuplicateFileFinder::scanPhotoLibrary(const Path& path) {
  Search& search = *_search;
  std::int64_t size = packageFileSize(path);
  struct stat info {};
  const bool there = ::lstat(path.cStr(), &info) == 0;
  std::shared_ptr<PhotoLibrary> library;
  if (size == 0) {
    library = std::make_shared<PhotoLibrary>(path);
    search.unknownSizePackages.push_back(library.get());
  } else if (size < minFileSize) {
    return nullptr;
  } else {
    library = std::make_shared<PhotoLibrary>(path);
    search.sizePackages.add(size, library.get());
  }
  if (there) library->stamp = Stamp::of(info);
  try {
    PhotoLibraryReader::readPhotos(*library, volumeRoot);
  } catch (const std::runtime_error&) {
    library->photos.clear();
  }
  for (const auto& photo : library->photos) {
    search.sizeFiles.add(photo->size, photo.get());
    ++search.fileCount;
  }
  return library;
}

// Files of one size are read pass by pass and regrouped by the digest so far after
// every pass, so most differing files drop out after their first 4 KiB. Groups of
// different sizes are independent: their passes are read on several threads at
// once, and the outcomes are then taken in exactly the order a single reader
// working through its stack of groups would take them.
void DuplicateFileFinder::findDuplicateFiles(double step) {
  if (stopped()) return;
  Search& search = *_search;
  search.step = step;
  search.position = 0.3;

  PassScheduler::Reports reports;
  reports.reading = [this](const File& file) { notifyCurrentPath(file.path); };
  std::size_t reported = 0;
  reports.passesRead = [this, &reported](std::size_t passes) {
    for (; reported < passes; ++reported) addStep();
  };
  reports.stopped = [this] { return stopped(); };
  PassScheduler scheduler(*search.runner, std::move(reports));

  // The digests earlier searches kept for the files to compare, in one read.
  std::vector<Stamp> stamps;
  if (hashCache) {
    for (auto& node : search.sizeFiles) {
      if (node.values.size() < 2) continue;
      for (File* file : node.values) stamps.push_back(file->stamp.value_or(Stamp{}));
    }
  }
  std::vector<std::vector<HashValue>> known = hashCache ? hashCache->digests(stamps) : std::vector<std::vector<HashValue>>{};
  std::size_t nextKnown = 0;

  std::vector<PassGroup*> work;
  for (auto& node : search.sizeFiles) {
    if (node.values.size() == 1) {
      handToSimilar(node.values.front());
      addStep();
      node.values.front()->unique = true;
      continue;
    }
    std::vector<std::vector<HashValue>> groupKnown;
    if (hashCache) {
      for (File* file : node.values) {
        groupKnown.push_back(file->stamp ? std::move(known[nextKnown]) : std::vector<HashValue>{});
        if (!groupKnown.back().empty()) ++_statistics.filesKnown;
        ++nextKnown;
      }
    }
    work.push_back(scheduler.addGroup(node.values, std::move(groupKnown)));
  }
  scheduler.run();
  if (hashCache) rememberDigests(scheduler);
  // The steps of passes the other threads read last.
  for (; reported < scheduler.passesRead(); ++reported) addStep();

  while (!work.empty()) {
    if (stopped()) return;
    PassGroup* group = work.back();
    work.pop_back();
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      if (stopped()) return;
      File* file = group->members[i]->file;
      const PassOutcome& outcome = group->outcomes[i];
      switch (outcome.kind) {
        case PassOutcome::Kind::pending:
          return;  // never read: the search was stopped
        case PassOutcome::Kind::failed:
          handToSimilar(file);
          file->unique = true;
          break;
        case PassOutcome::Kind::partial:
          file->hash = outcome.hash;
          break;
        case PassOutcome::Kind::complete:
          file->hash = outcome.hash;
          // A file listed without a stamp (a photo as its library records it)
          // gets the one it was read under.
          if (!file->stamp) file->stamp = group->members[i]->reader.stamp();
          search.hashFiles.add(file->hash, file);
          break;
      }
    }
    for (const auto& next : group->next) {
      if (next.single) {
        handToSimilar(next.single->file);
        next.single->file->unique = true;
      } else {
        work.push_back(next.group);
      }
    }
  }

  for (auto& node : search.hashFiles) {
    if (node.values.size() == 1) node.values.front()->unique = true;
  }
}

// Every digest read (beyond those the cache knew) is kept for the next search, if
// the file is still as it was listed when the reading is over.
void DuplicateFileFinder::rememberDigests(const PassScheduler& scheduler) {
  for (const auto& state : scheduler.states()) {
    const File& file = *state->file;
    if (!file.stamp || state->passes.size() <= state->known.size()) continue;
    struct stat info {};
    if (::lstat(file.path.cStr(), &info) != 0 || !S_ISREG(info.st_mode) || Stamp::of(info) != *file.stamp) continue;
    hashCache->rememberDigests(*file.stamp, state->passes, _searchStart);
  }
}

void DuplicateFileFinder::findDuplicateLinks() {
  if (stopped()) return;
  for (auto& node : _search->sizeSymlinks) {
    if (stopped()) return;
    if (node.values.size() == 1) {
      node.values.front()->unique = true;
      continue;
    }
    Duplicate<HashValue, Symlink*> byTarget;
    for (Symlink* link : node.values) {
      if (hashSymlink(*link, link->hash)) byTarget.add(link->hash, link);
      else link->unique = true;
    }
    for (auto& targets : byTarget) {
      if (targets.values.size() == 1) targets.values.front()->unique = true;
    }
  }
}

void DuplicateFileFinder::findDuplicatePackages() {
  if (stopped()) return;
  Search& search = *_search;
  using HasherGroup = std::vector<std::unique_ptr<PackageHasher>>;
  std::vector<HasherGroup> work;
  if (search.unknownSizePackages.empty()) {
    for (auto& node : search.sizePackages) {
      HasherGroup group;
      for (Package* package : node.values) group.push_back(std::make_unique<PackageHasher>(package, minFileSize));
      work.push_back(std::move(group));
    }
  } else {
    // Without every size known, sizes cannot separate packages: compare them all.
    HasherGroup group;
    for (auto& node : search.sizePackages) {
      for (Package* package : node.values) group.push_back(std::make_unique<PackageHasher>(package, minFileSize));
    }
    for (Package* package : search.unknownSizePackages) {
      group.push_back(std::make_unique<PackageHasher>(package, minFileSize));
    }
    work.push_back(std::move(group));
  }

  while (!work.empty()) {
    HasherGroup group = std::move(work.back());
    work.pop_back();
    Duplicate<HashValue, std::unique_ptr<PackageHasher>> passTree;
    for (auto& hasher : group) {
      Package* package = hasher->package();
      if (stopped()) {
        package->unique = true;
        continue;
      }
      notifyCurrentPath(package->path);
      bool finished = false;
      try {
        finished = hasher->update();
      } catch (const std::runtime_error&) {
        package->unique = true;
        continue;
      }
      hasher->md5().hashValue(package->hash);
      if (finished) search.hashPackages.add(package->hash, package);
      else passTree.add(package->hash, std::move(hasher));
    }
    for (auto& node : passTree) {
      if (node.values.size() == 1) node.values.front()->package()->unique = true;
      else work.push_back(std::move(node.values));
    }
  }
  markDuplicateContainers(search.hashPackages);
}

// Post-order over the tree: a folder's digest is taken from its children's names,
// kinds, sizes and digests, and its tree stamp from their stamps, once all of its
// sub-folders are done. Every folder gets both, an empty one too (its name in its
// parent's digest and its emptiness count); only folders of the minimum size or
// more are compared.
void DuplicateFileFinder::findDuplicateFolders(Directory& root) {
  if (stopped()) return;
  std::vector<std::pair<Directory*, bool>> stack{{&root, true}};
  while (!stack.empty()) {
    if (stopped()) return;
    auto& [folder, firstVisit] = stack.back();
    if (firstVisit) {
      firstVisit = false;
      Directory* current = folder;
      for (const auto& child : current->children) {
        if (child->unique) current->unique = true;
      }
      for (const auto& child : current->children) {
        if (auto* sub = dynamic_cast<Directory*>(child.get())) stack.emplace_back(sub, true);
      }
      continue;
    }
    Directory* current = folder;
    stack.pop_back();
    if (!current->unique && !current->stamp) current->unique = true;
    if (current->unique) {
      if (current->parent) current->parent->unique = true;
      continue;
    }
    notifyCurrentPath(current->path);
    std::sort(current->children.begin(), current->children.end(),
              [](const auto& a, const auto& b) { return a->path.name() < b->path.name(); });
    MD5 md5;
    FolderStampBuilder stamp(*current->stamp);
    bool stamped = true;
    for (const auto& child : current->children) {
      const std::string_view name = child->path.name();
      const int type = fileTypeId(*child);
      md5.updateValue(static_cast<std::int32_t>(type));
      md5.updateValue(child->size);
      md5.update(child->hash.bytes.data(), child->hash.bytes.size());
      md5.updateValue(static_cast<std::uint64_t>(name.size()));
      md5.update(name.data(), name.size());
      current->size += child->size;
      const auto* container = dynamic_cast<const Container*>(child.get());
      if (container ? !container->treeStamp : !child->stamp) {
        stamped = false;
      } else if (type == 0) {
        stamp.addFile(name, *child->stamp);
      } else if (type == 2) {
        stamp.addLink(name, *child->stamp);
      } else if (type == 1) {
        stamp.addFolder(name, *container->treeStamp);
      } else {
        stamp.addPackage(name, *container->treeStamp);
      }
    }
    if (!stamped) {
      current->unique = true;
      if (current->parent) current->parent->unique = true;
      continue;
    }
    md5.hashValue(current->hash);
    current->treeStamp = stamp.digest();
    if (current->size >= minFileSize) _search->hashFolders.add(current->hash, current);
  }
}

// Folders and packages found to be copies are confirmed against the disk once
// every digest is known: one whose tree stamp on disk is no longer the one the
// search saw (something inside was added, removed, renamed or written since it
// was walked or read) leaves its group. A container inside a confirmed one is
// confirmed with it; a search stopped before confirming drops the rest.
void DuplicateFileFinder::confirmDuplicateContainers() {
  Search& search = *_search;
  std::vector<Container*> candidates;
  for (auto* tree : {&search.hashPackages, &search.hashFolders}) {
    for (auto& node : *tree) {
      if (node.values.size() > 1) candidates.insert(candidates.end(), node.values.begin(), node.values.end());
    }
  }
  // A container's path is longer than its parent's: parents come first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Container* a, const Container* b) { return a->path.size() < b->path.size(); });
  std::set<const Container*> confirmed;
  for (Container* container : candidates) {
    bool same = false;
    if (container->parent && confirmed.count(container->parent)) {
      same = true;
    } else if (!stopped() && container->treeStamp) {
      notifyCurrentPath(container->path);
      auto onDisk = dynamic_cast<Package*>(container) ? packageTreeStampOnDisk(container->path)
                                                      : folderTreeStampOnDisk(container->path);
      same = onDisk == container->treeStamp;
    }
    if (same) {
      confirmed.insert(container);
    } else {
      container->duplicate = false;
      container->unique = true;
    }
  }
  for (auto* tree : {&search.hashPackages, &search.hashFolders}) {
    for (auto& node : *tree) {
      if (node.values.size() < 2) continue;
      auto& values = node.values;
      values.erase(std::remove_if(values.begin(), values.end(),
                                  [&](const Container* item) { return !confirmed.count(item); }),
                   values.end());
      if (values.size() == 1) values.front()->duplicate = false;
    }
  }
}

}  // namespace dff
