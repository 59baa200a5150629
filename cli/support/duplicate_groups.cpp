#include "cli/support/duplicate_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "cli/support/json_output.h"
#include "cli/support/size_format.h"
#include "dff/search_roots.h"
#include "platform/parallel_walk.h"

namespace tw::cli {

namespace {

bool isSameOrInside(const std::string& path, const std::string& folder) {
  return dff::isSameOrInside(dff::Path(path), dff::Path(folder));
}

bool isInsideAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return isSameOrInside(path, f); });
}

std::string typeOf(const Duplicate& member) {
  if (member.isPhoto()) return "photo";
  if (!member.check()) return itemTypeOf(member.fileValue().url().path());
  switch (member.check()->kind) {
    case dff::ItemCheck::Kind::file: return "file";
    case dff::ItemCheck::Kind::link: return "link";
    case dff::ItemCheck::Kind::folder: return "folder";
    case dff::ItemCheck::Kind::package: return "package";
  }
  return "file";
}

std::int64_t modifiedOf(const Duplicate& member) {
  if (member.check() && member.check()->stamp) return member.check()->stamp->modified;
  struct stat info {};
  if (::lstat(member.fileValue().url().path().c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

DuplicateMember memberOf(const Duplicate& member) {
  const File& file = member.fileValue();
  DuplicateMember made{{file.url().path(), file.size(), typeOf(member)}, member.check(), modifiedOf(member)};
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

std::int64_t freedBytes(std::vector<std::string> paths) {
  // A path inside another is walked with it, never twice.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> outermost;
  for (auto& path : paths) {
    if (!isInsideAny(path, outermost)) outermost.push_back(std::move(path));
  }
  struct Seen {
    std::int64_t bytes = 0;
    std::uint32_t links = 0;
    std::uint32_t names = 0;
    bool folder = false;
  };
  std::unordered_map<platform::DeviceInode, Seen, platform::DeviceInodeHash> seen;
  std::mutex mutex;
  auto note = [&](const platform::EntryStatus& status) {
    std::lock_guard lock(mutex);
    Seen& entry = seen[{status.device, status.inode}];
    entry.bytes = status.allocatedSize;
    entry.links = status.linkCount;
    entry.folder = status.kind == platform::EntryKind::directory;
    ++entry.names;
  };
  std::vector<std::string> folders;
  for (const auto& path : outermost) {
    platform::EntryStatus status;
    if (!platform::readEntryStatus(path, status)) continue;
    note(status);
    if (status.kind == platform::EntryKind::directory) folders.push_back(path);
  }
  if (!folders.empty()) {
    platform::parallelWalk(folders, [&](const platform::WalkEntry& entry) {
      note(entry.status);
      return entry.status.kind == platform::EntryKind::directory ? platform::WalkDecision::descend
                                                                  : platform::WalkDecision::skip;
    });
  }
  std::int64_t freed = 0;
  for (const auto& [inode, entry] : seen) {
    // A file keeps its blocks while a name outside the removal still leads to it.
    if (entry.folder || entry.names >= entry.links) freed += entry.bytes;
  }
  return freed;
}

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
    set.type = group.front().isPhoto() ? "photo" : typeOf(group.front());
    set.size = group.front().fileValue().size();
    plan.groups.push_back(std::move(set));
  }

  // Settled outermost first: larger members, folders before the files they may
  // hold, shallower paths first.
  std::vector<std::size_t> order(plan.groups.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const DuplicateSet &x = plan.groups[a], &y = plan.groups[b];
    if (x.size != y.size) return x.size > y.size;
    if (isContainer(x) != isContainer(y)) return isContainer(x);
    return shallowest(x) < shallowest(y);
  });
  std::vector<std::string> removed, kept;
  for (std::size_t index : order) {
    DuplicateSet& set = plan.groups[index];
    std::vector<std::size_t> live, held;
    for (std::size_t i = 0; i < set.members.size(); ++i) {
      const std::string& path = set.members[i].item.path;
      if (isInsideAny(path, removed)) continue;  // gone with a copy of another group
      live.push_back(i);
      // Stays: inside a kept folder (which stays whole), or a photo library's item
      // (its library keeps track of it; a file removed under it breaks the library).
      if (isInsideAny(path, kept) || set.members[i].item.type == "photo") held.push_back(i);
    }
    if (live.empty()) continue;
    // The member kept: one that stays anyway, else the rule's first.
    const std::size_t keep = held.empty() ? live.front() : held.front();
    for (std::size_t i : live) {
      if (i != keep && std::find(held.begin(), held.end(), i) == held.end()) set.copies.push_back(i);
    }
    kept.push_back(set.members[keep].item.path);
    std::vector<std::string> copies;
    for (std::size_t i : set.copies) copies.push_back(set.members[i].item.path);
    set.reclaimable = freedBytes(copies);
    removed.insert(removed.end(), copies.begin(), copies.end());
    // The kept member leads the listing.
    if (keep != 0) {
      std::rotate(set.members.begin(), set.members.begin() + static_cast<std::ptrdiff_t>(keep),
                  set.members.begin() + static_cast<std::ptrdiff_t>(keep) + 1);
      for (auto& i : set.copies) i = i < keep ? i + 1 : i;
    }
  }
  plan.reclaimable = freedBytes(removed);

  std::stable_sort(plan.groups.begin(), plan.groups.end(), [](const DuplicateSet& a, const DuplicateSet& b) {
    if (a.reclaimable != b.reclaimable) return a.reclaimable > b.reclaimable;
    return a.size * static_cast<std::int64_t>(a.members.size()) > b.size * static_cast<std::int64_t>(b.members.size());
  });
  return plan;
}

std::vector<PlannedCopy> plannedCopies(const DuplicatePlan& plan) {
  std::vector<PlannedCopy> copies;
  for (const auto& set : plan.groups) {
    for (std::size_t index : set.copies) {
      const DuplicateMember& copy = set.members[index];
      copies.push_back({&copy, &set.members.front(), freedBytes({copy.item.path})});
    }
  }
  return copies;
}

std::vector<std::string> reasonsToKeep(const std::vector<PlannedCopy>& copies) {
  auto unchanged = [](const DuplicateMember& member) {
    return member.check && dff::stillAsFound(dff::Path(member.item.path), *member.check);
  };
  std::map<const DuplicateMember*, bool> keptUnchanged;
  std::vector<std::string> reasons;
  for (const auto& planned : copies) {
    auto known = keptUnchanged.find(planned.kept);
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
    return a.size * static_cast<std::int64_t>(a.items.size()) > b.size * static_cast<std::int64_t>(b.items.size());
  });
  return listed;
}

std::vector<ItemGroup> rankDuplicateGroups(const DuplicateGroups& groups, bool exact) {
  if (!exact) return similarGroups(groups);
  std::vector<ItemGroup> listed;
  for (const auto& set : planDuplicates(groups, KeepRule::first, {}).groups) listed.push_back(itemGroupOf(set));
  return listed;
}

std::int64_t totalReclaimable(const DuplicateGroups& groups) {
  return planDuplicates(groups, KeepRule::first, {}).reclaimable;
}

}  // namespace tw::cli
