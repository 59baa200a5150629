// Duplicate and similar-image groups as the commands list and clean them.
//
// A duplicate group is a set of copies: a person keeps one and may remove the rest.
// Which one is kept follows a rule (the copy under the first folder given, the
// newest or the oldest); the plan settles every group the way removing the copies
// would, outermost first: a member inside a copy removed already goes with it, and a
// member inside a kept folder stays with it (the folder stays whole), as does a photo
// library's item; so removing every copy always leaves each group's kept member, and
// so a copy of everything.
//
// Sizes: a group's `size` is the length of one member, as the finder compares them;
// what is reclaimable is disk space, the blocks allocated to the inodes the copies
// are the last names of, each inode once (another name of the same data frees
// nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/support/listing.h"
#include "dff/duplicate_finder.h"

namespace tw::cli {

enum class KeepRule { first, newest, oldest };

struct DuplicateMember {
  Item item;                             // path, length, own type (and a photo's id)
  std::optional<dff::ItemCheck> check;   // as the search left it
  std::int64_t modified = 0;             // nanoseconds since the epoch
};

struct DuplicateSet {
  std::string type;      // of the first member: "file", "folder", "package", "photo"
  std::int64_t size = 0; // the length of one member
  // The member to keep first, then the others in the order the rule ranks them.
  std::vector<DuplicateMember> members;
  std::vector<std::size_t> copies;  // the members removing the copies removes
  std::int64_t reclaimable = 0;     // disk space those copies free
};

struct DuplicatePlan {
  std::vector<DuplicateSet> groups;  // largest reclaimable first
  std::int64_t reclaimable = 0;      // removing every copy: disk space, each inode once
  // Every copy, group by group; none lies inside another.
  std::vector<std::string> copies() const;
};

// Plans keeping one member of every group by `rule`. `folders` are the folders the
// search was given, in their order, as the finder saw them (normalised).
DuplicatePlan planDuplicates(const DuplicateGroups& groups, KeepRule rule, const std::vector<std::string>& folders);

// A copy the plan removes, the member kept in its stead, and the disk space it frees.
struct PlannedCopy {
  const DuplicateMember* copy = nullptr;
  const DuplicateMember* kept = nullptr;
  std::int64_t bytes = 0;
};
std::vector<PlannedCopy> plannedCopies(const DuplicatePlan& plan);

// Just before removing: for each planned copy, why it must stay, or empty when the
// copy and the member kept in its stead are both still what the search compared
// (a member that cannot be checked counts as changed).
std::vector<std::string> reasonsToKeep(const std::vector<PlannedCopy>& copies);

// The group as the listings show it: the member to keep first.
ItemGroup itemGroupOf(const DuplicateSet& set);

// Similar images: not copies, so their size is the members' sum and nothing is
// reclaimable for certain.
std::vector<ItemGroup> similarGroups(const DuplicateGroups& groups);

// The disk space removing `paths` (files or folders, with everything inside) frees:
// the allocated blocks of every inode whose names all lie among them, each once.
std::int64_t freedBytes(std::vector<std::string> paths);

// For the scan report: the duplicate groups with the copy under the first folder
// kept (first in each group), and what removing the others frees.
std::vector<ItemGroup> rankDuplicateGroups(const DuplicateGroups& groups, bool exact);
std::int64_t totalReclaimable(const DuplicateGroups& groups);

}  // namespace tw::cli
