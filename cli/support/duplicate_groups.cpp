/*
 * Turns groups of duplicates from the search into a removal plan. planDuplicates ranks each
 * group's members by a keep rule, picks one member to keep and marks the rest as copies, then
 * measures the disk space that removing those copies would free. Groups are settled outermost
 * first: a member lying in a folder already removed is dropped, and members inside a kept folder
 * or belonging to a photo library stay. FreedSpace stats each path and its contents once, seeded
 * from the search's own stamps, and counts a hard-linked file only when all its names go. The
 * remaining functions report per-copy space, check members for changes and list groups for output.
 */
#include "cli/support/duplicate_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cli/support/json_output.h"
#include "cli/support/size_format.h"
#include "platform/parallel_walk.h"

namespace tw::cli {

namespace {

bool isSameOrInside(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  // "/a/bc" is not inside "/a": the character after the prefix must be a slash, except that "/"
  // contains every absolute path.
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// Paths, and whether a path is one of them or lies inside one: a look-up per
// folder above it.
class PathSet {
 public:
  void insert(const std::string& path) {
    _paths.insert(path);
    // _few stops growing once it holds more than kFew paths, and from then on holdsOrContains uses
    // the hash look-ups.
    if (_few.size() <= kFew) _few.push_back(path);
  }
  bool holdsOrContains(std::string_view path) const {
    if (_paths.empty()) return false;
    if (_few.size() <= kFew) {
      // A few paths: compared one by one, without hashing every folder above.
      return std::any_of(_few.begin(), _few.end(), [&](const std::string& p) { return isSameOrInside(path, p); });
    }
    // An exact match, or "/" in the set, holds the path at once.
    if (_paths.find(path) != _paths.end() || _paths.find(std::string_view("/")) != _paths.end()) return true;
    // Tries every folder above the path, for "/a/b/c" first "/a/b", then "/a".
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
      if (_paths.find(path.substr(0, slash)) != _paths.end()) return true;
    }
    return false;
  }

 private:
  // A transparent hash lets find take a string_view without building a std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  static constexpr std::size_t kFew = 32;
  std::unordered_set<std::string, Hash, std::equal_to<>> _paths;
  std::vector<std::string> _few;  // while there are no more than kFew
};

std::string typeOf(const Duplicate& member) {
  if (member.isPhoto()) return "photo";
  // Without a check result, the type is taken from the path.
  if (!member.check()) return itemTypeOf(member.fileValue().url().path());
  switch (member.check()->kind) {
    case dff::ItemCheck::Kind::file: return "file";
    case dff::ItemCheck::Kind::link: return "link";
    case dff::ItemCheck::Kind::folder: return "folder";
    case dff::ItemCheck::Kind::package: return "package";
  }
  // Reached only for a kind outside the listed enumerators.
  return "file";
}

std::int64_t modifiedOf(const Duplicate& member) {
  if (member.check() && member.check()->stamp) return member.check()->stamp->modified;
  struct stat info {};
  if (::lstat(member.fileValue().url().path().c_str(), &info) != 0) return 0;
  // Nanoseconds since the epoch, read with lstat so a link's own time is used; a failed lstat
  // gives 0.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

DuplicateMember memberOf(const Duplicate& member) {
  const File& file = member.fileValue();
  DuplicateMember made{{file.url().path(), file.size(), typeOf(member)}, member.check(), modifiedOf(member)};
  // A photo member keeps its library id in the item's extra fields.
  if (const Photo* photo = member.photoValue()) made.item.extra["id"] = photo->id;
  return made;
}

// The members in the order the rule ranks them (the one to keep first); ties keep
// the order of the folders given, then the finder's order.
std::vector<DuplicateMember> rankedMembers(const std::vector<Duplicate>& group, KeepRule rule,
                                           const std::vector<std::string>& folders) {
  struct Ranked {
    DuplicateMember member;
    std::size_t folder;
  };
  std::vector<Ranked> ranked;
  for (const auto& duplicate : group) {
    DuplicateMember member = memberOf(duplicate);
    std::size_t folder = 0;
    while (folder < folders.size() && !isSameOrInside(member.item.path, folders[folder])) ++folder;
    ranked.push_back({std::move(member), folder});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [rule](const Ranked& a, const Ranked& b) {
    // With KeepRule::first only folder order ranks; otherwise modification times decide first, and
    // stable_sort keeps the finder's order when both are equal.
    if (rule != KeepRule::first && a.member.modified != b.member.modified) {
      return rule == KeepRule::newest ? a.member.modified > b.member.modified : a.member.modified < b.member.modified;
    }
    return a.folder < b.folder;
  });
  std::vector<DuplicateMember> members;
  for (auto& r : ranked) members.push_back(std::move(r.member));
  return members;
}

bool isContainer(const DuplicateSet& set) { return set.type == "folder" || set.type == "package"; }

std::size_t shallowest(const DuplicateSet& set) {
  // npos for a set without members.
  std::size_t least = std::string::npos;
  for (const auto& m : set.members) {
    least = std::min<std::size_t>(least, std::count(m.item.path.begin(), m.item.path.end(), '/'));
  }
  return least;
}

std::string heading(const DuplicateSet& set) {
  return std::to_string(set.members.size()) + " copies (" + set.type + "), each " + formatSize(set.size) +
         " of data; " + formatSize(set.reclaimable) + " of disk space reclaimable";
}

}  // namespace

namespace {

// Disk space removals free, measured once per path however often it is asked about.
class FreedSpace {
 public:
  std::int64_t of(std::vector<std::string> paths) {
    if (paths.size() == 1) {
      // One file: its blocks, unless another name keeps them.
      const auto& statuses = statusesOf(paths.front());
      if (statuses.size() == 1 && statuses.front().kind != platform::EntryKind::directory) {
        // A lone file with another name frees nothing, since that name keeps its blocks.
        return statuses.front().linkCount <= 1 ? statuses.front().allocatedSize : 0;
      }
    }
    // A path inside a folder given too is counted with it, never twice.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    PathSet folders;
    struct Seen {
      std::int64_t bytes = 0;
      std::uint32_t links = 0;
      std::uint32_t names = 0;
      bool folder = false;
    };
    std::unordered_map<platform::DeviceInode, Seen, platform::DeviceInodeHash> seen;
    for (const auto& path : paths) {
      if (folders.holdsOrContains(path)) continue;
      const auto& statuses = statusesOf(path);
      if (!statuses.empty() && statuses.front().kind == platform::EntryKind::directory) folders.insert(path);
      for (const auto& status : statuses) {
        // A second name of the same inode raises names; bytes and links are simply set again.
        Seen& entry = seen[{status.device, status.inode}];
        entry.bytes = status.allocatedSize;
        entry.links = status.linkCount;
        entry.folder = status.kind == platform::EntryKind::directory;
        ++entry.names;
      }
    }
    std::int64_t freed = 0;
    for (const auto& [inode, entry] : seen) {
      // A file keeps its blocks while a name outside the removal still leads to it.
      if (entry.folder || entry.names >= entry.links) freed += entry.bytes;
    }
    return freed;
  }

  // What the search already knows of a file (its names and blocks), so it is not
  // looked at again.
  void know(const std::string& path, const dff::Stamp& stamp, bool link) {
    platform::EntryStatus status;
    status.kind = link ? platform::EntryKind::symlink : platform::EntryKind::regular;
    status.device = stamp.device;
    status.inode = stamp.inode;
    status.linkCount = stamp.links;
    status.size = stamp.size;
    status.allocatedSize = stamp.allocated;
    _statuses.emplace(path, std::vector<platform::EntryStatus>{status});
  }

 private:
  // The path itself and, for a folder, everything inside it on its file system.
  const std::vector<platform::EntryStatus>& statusesOf(const std::string& path) {
    auto known = _statuses.find(path);
    if (known != _statuses.end()) return known->second;
    std::vector<platform::EntryStatus> statuses;
    platform::EntryStatus status;
    if (platform::readEntryStatus(path, status)) {
      statuses.push_back(status);
      // The list holds the folder first, then everything the walk meets below it.
      if (status.kind == platform::EntryKind::directory) {
        std::mutex mutex;
        platform::ParallelWalkOptions options;
        options.threads = 1;
        platform::parallelWalk(
            {path},
            [&](const platform::WalkEntry& entry) {
              std::lock_guard lock(mutex);
              statuses.push_back(entry.status);
              return entry.status.kind == platform::EntryKind::directory ? platform::WalkDecision::descend
                                                                          : platform::WalkDecision::skip;
            },
            options);
      }
    }
    // The cached vector is returned by reference; unordered_map keeps element references valid
    // across rehashing.
    return _statuses.emplace(path, std::move(statuses)).first->second;
  }

  std::unordered_map<std::string, std::vector<platform::EntryStatus>> _statuses;
};

}  // namespace

// A fresh FreedSpace, so nothing is taken from an earlier measurement.
std::int64_t freedBytes(std::vector<std::string> paths) { return FreedSpace().of(std::move(paths)); }

std::vector<std::string> DuplicatePlan::copies() const {
  std::vector<std::string> paths;
  for (const auto& set : groups) {
    for (std::size_t index : set.copies) paths.push_back(set.members[index].item.path);
  }
  return paths;
}

DuplicatePlan planDuplicates(const DuplicateGroups& groups, KeepRule rule, const std::vector<std::string>& folders) {
  DuplicatePlan plan;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    DuplicateSet set;
    set.members = rankedMembers(group, rule, folders);
    // The set's type and data size come from its first member.
    set.type = group.front().isPhoto() ? "photo" : typeOf(group.front());
    set.size = group.front().fileValue().size();
    plan.groups.push_back(std::move(set));
  }

  // Settled outermost first: larger members, folders before the files they may
  // hold, shallower paths first.
  std::vector<std::size_t> order(plan.groups.size()), depth(plan.groups.size());
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t i = 0; i < plan.groups.size(); ++i) depth[i] = shallowest(plan.groups[i]);
  // Example: with equal sizes, a folder set sorts before a file set, and a set whose shallowest
  // member has 2 slashes sorts before one with 4.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const DuplicateSet &x = plan.groups[a], &y = plan.groups[b];
    if (x.size != y.size) return x.size > y.size;
    if (isContainer(x) != isContainer(y)) return isContainer(x);
    return depth[a] < depth[b];
  });
  std::vector<std::string> removed;
  // Only folders and packages hold other members.
  PathSet removedFolders, keptFolders;
  FreedSpace space;
  for (const auto& set : plan.groups) {
    for (const auto& member : set.members) {
      const auto& check = member.check;
      // Only stamps of files and links with at least one link seed the cache; folders and packages
      // are walked when measured.
      if (check && check->stamp && check->stamp->links > 0 &&
          (check->kind == dff::ItemCheck::Kind::file || check->kind == dff::ItemCheck::Kind::link)) {
        space.know(member.item.path, *check->stamp, check->kind == dff::ItemCheck::Kind::link);
      }
    }
  }
  for (std::size_t index : order) {
    DuplicateSet& set = plan.groups[index];
    std::vector<std::size_t> live, held;
    for (std::size_t i = 0; i < set.members.size(); ++i) {
      const std::string& path = set.members[i].item.path;
      if (removedFolders.holdsOrContains(path)) continue;  // gone with a copy of another group
      live.push_back(i);
      // Stays: inside a kept folder (which stays whole), or a photo library's item
      // (its library keeps track of it; a file removed under it breaks the library).
      if (keptFolders.holdsOrContains(path) || set.members[i].item.type == "photo") held.push_back(i);
    }
    if (live.empty()) continue;
    // The member kept: one that stays anyway, else the rule's first.
    const std::size_t keep = held.empty() ? live.front() : held.front();
    for (std::size_t i : live) {
      if (i != keep && std::find(held.begin(), held.end(), i) == held.end()) set.copies.push_back(i);
    }
    std::vector<std::string> copies;
    for (std::size_t i : set.copies) copies.push_back(set.members[i].item.path);
    // Later groups skip members inside removed copies and hold those inside the kept folder.
    if (isContainer(set)) {
      keptFolders.insert(set.members[keep].item.path);
      for (const auto& copy : copies) removedFolders.insert(copy);
    }
    // Each set's figure uses the shared cache, so a path measured once is not walked again.
    set.reclaimable = space.of(copies);
    removed.insert(removed.end(), copies.begin(), copies.end());
    // The kept member leads the listing.
    if (keep != 0) {
      std::rotate(set.members.begin(), set.members.begin() + static_cast<std::ptrdiff_t>(keep),
                  set.members.begin() + static_cast<std::ptrdiff_t>(keep) + 1);
      // The rotation shifts members before keep up by one; keep itself is never among the copies.
      // Example: keep 2 with copies {0,1,3} becomes {1,2,3}.
      for (auto& i : set.copies) i = i < keep ? i + 1 : i;
    }
  }
  // Measured over all removals at once, so a file whose names are spread over several groups
  // counts when every one of them is removed.
  plan.reclaimable = space.of(removed);

  std::stable_sort(plan.groups.begin(), plan.groups.end(), [](const DuplicateSet& a, const DuplicateSet& b) {
    if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
    // Ties fall back to the set's total data, size times member count.
    return a.size * static_cast<std::int64_t>(a.members.size()) > b.size * static_cast<std::int64_t>(b.members.size());
  });
  return plan;
}

std::vector<PlannedCopy> plannedCopies(const DuplicatePlan& plan) {
  std::vector<PlannedCopy> copies;
  FreedSpace space;
  for (const auto& set : plan.groups) {
    for (std::size_t index : set.copies) {
      const DuplicateMember& copy = set.members[index];
      // Each copy is measured on its own and paired with the member listed first, the kept one;
      // the pointers lead into plan, which must outlive the result.
      copies.push_back({&copy, &set.members.front(), space.of({copy.item.path})});
    }
  }
  return copies;
}

// One reason per copy, in the same order, an empty string meaning none; a member without a check
// counts as changed.
std::vector<std::string> reasonsToKeep(const std::vector<PlannedCopy>& copies) {
  auto unchanged = [](const DuplicateMember& member) {
    return member.check && dff::stillAsFound(dff::Path(member.item.path), *member.check);
  };
  std::map<const DuplicateMember*, bool> keptUnchanged;
  std::vector<std::string> reasons;
  for (const auto& planned : copies) {
    auto known = keptUnchanged.find(planned.kept);
    // Each kept member is checked only once, however many copies share it.
    if (known == keptUnchanged.end()) known = keptUnchanged.emplace(planned.kept, unchanged(*planned.kept)).first;
    if (!known->second) reasons.push_back("the copy to keep changed since it was compared: " + planned.kept->item.path);
    else if (!unchanged(*planned.copy)) reasons.push_back("changed since it was compared");
    else reasons.emplace_back();
  }
  return reasons;
}

ItemGroup itemGroupOf(const DuplicateSet& set) {
  ItemGroup group;
  group.type = set.type;
  group.size = set.size;
  group.reclaimable = set.reclaimable;
  for (const auto& member : set.members) group.items.push_back(member.item);
  group.heading = heading(set);
  return group;
}

std::vector<ItemGroup> similarGroups(const DuplicateGroups& groups) {
  std::vector<ItemGroup> listed;
  for (const auto& members : groups) {
    if (members.empty()) continue;
    ItemGroup group;
    group.type = members.front().isPhoto() ? "photo" : typeOf(members.front());
    for (const auto& member : members) {
      group.items.push_back(memberOf(member).item);
      group.size += member.fileValue().size();
    }
    group.heading = std::to_string(members.size()) + " similar images, " + formatSize(group.size);
    listed.push_back(std::move(group));
  }
  std::stable_sort(listed.begin(), listed.end(), [](const ItemGroup& a, const ItemGroup& b) {
    // Ordered by summed size times member count, largest first.
    return a.size * static_cast<std::int64_t>(a.items.size()) > b.size * static_cast<std::int64_t>(b.items.size());
  });
  return listed;
}

std::vector<ItemGroup> rankDuplicateGroups(const DuplicateGroups& groups, bool exact) {
  // Similar images get a plain listing, without a member to keep or reclaimable space.
  if (!exact) return similarGroups(groups);
  std::vector<ItemGroup> listed;
  // KeepRule::first with no folders keeps the finder's order.
  for (const auto& set : planDuplicates(groups, KeepRule::first, {}).groups) listed.push_back(itemGroupOf(set));
  return listed;
}

std::int64_t totalReclaimable(const DuplicateGroups& groups) {
  return planDuplicates(groups, KeepRule::first, {}).reclaimable;
}

}  // namespace tw::cli
