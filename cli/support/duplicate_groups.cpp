#include "cli/support/duplicate_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "cli/support/size_format.h"

namespace tw::cli {

namespace {

struct DeviceInode {
  dev_t device;
  ino_t inode;
  auto operator<=>(const DeviceInode&) const = default;
};

std::optional<DeviceInode> inodeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return DeviceInode{info.st_dev, info.st_ino};
}

std::int64_t reclaimableBytes(const std::vector<Duplicate>& group) {
  if (group.empty()) return 0;
  std::set<DeviceInode> inodes;
  std::size_t unknown = 0;
  for (const auto& item : group) {
    if (auto inode = inodeOf(item.fileValue().url().path())) inodes.insert(*inode);
    else ++unknown;
  }
  std::size_t copies = inodes.size() + unknown;
  return copies > 1 ? static_cast<std::int64_t>(copies - 1) * group.front().fileValue().size() : 0;
}

ItemGroup makeGroup(const std::vector<Duplicate>& members, bool exact) {
  ItemGroup group;
  group.type = members.front().isPhoto() ? "photo" : itemTypeOf(members.front().fileValue().url().path());
  for (const auto& member : members) {
    const File& file = member.fileValue();
    Item item{file.url().path(), file.size(), member.isPhoto() ? "photo" : group.type};
    if (const Photo* photo = member.photoValue()) item.extra["id"] = photo->id;
    group.items.push_back(std::move(item));
  }
  if (exact) {
    group.size = members.front().fileValue().size();
    group.reclaimable = reclaimableBytes(members);
    group.heading = std::to_string(members.size()) + " copies of " + formatSize(group.size) + " (" +
                    group.type + "), " + formatSize(group.reclaimable) + " reclaimable";
  } else {
    for (const auto& item : group.items) group.size += item.size.value_or(0);
    group.heading = std::to_string(members.size()) + " similar images, " + formatSize(group.size);
  }
  return group;
}

bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

std::vector<ItemGroup> rankDuplicateGroups(const DuplicateGroups& groups, bool exact) {
  std::vector<ItemGroup> ranked;
  for (const auto& members : groups) {
    if (!members.empty()) ranked.push_back(makeGroup(members, exact));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const ItemGroup& a, const ItemGroup& b) {
    if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
    return a.size * static_cast<std::int64_t>(a.items.size()) > b.size * static_cast<std::int64_t>(b.items.size());
  });
  return ranked;
}

std::int64_t totalReclaimable(const std::vector<ItemGroup>& groups) {
  // Outer groups first: larger members, folders before the files they may hold, then
  // shallower paths. A member inside a member removed already is gone with it.
  auto depth = [](const ItemGroup& g) {
    std::size_t least = std::string::npos;
    for (const auto& item : g.items) least = std::min<std::size_t>(least, std::count(item.path.begin(), item.path.end(), '/'));
    return least;
  };
  auto isFolderLike = [](const ItemGroup& g) { return g.type == "folder" || g.type == "package"; };
  std::vector<const ItemGroup*> order;
  for (const auto& group : groups) order.push_back(&group);
  std::stable_sort(order.begin(), order.end(), [&](const ItemGroup* a, const ItemGroup* b) {
    if (a->size != b->size) return a->size > b->size;
    if (isFolderLike(*a) != isFolderLike(*b)) return isFolderLike(*a);
    return depth(*a) < depth(*b);
  });

  std::vector<std::string> removed;
  auto isGone = [&](const std::string& path) {
    for (const auto& folder : removed) {
      if (path == folder || isInside(path, folder)) return true;
    }
    return false;
  };
  std::set<DeviceInode> kept, counted;
  std::int64_t total = 0;
  for (const ItemGroup* group : order) {
    std::vector<const Item*> left;
    for (const auto& item : group->items) {
      if (!isGone(item.path)) left.push_back(&item);
    }
    if (left.size() < 2) continue;
    if (auto inode = inodeOf(left.front()->path)) kept.insert(*inode);
    for (std::size_t i = 1; i < left.size(); ++i) {
      removed.push_back(left[i]->path);
      auto inode = inodeOf(left[i]->path);
      // A further name of a kept or already counted file sets nothing free.
      if (inode && (kept.count(*inode) || !counted.insert(*inode).second)) continue;
      total += group->size;
    }
  }
  return total;
}

}  // namespace tw::cli
