// Duplicate and similar-image groups as the listing shows them: each group an object
// with its type ("file", "folder", "package", "photo", "link"), the size of one member,
// the bytes its removal would set free, and its members as items.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/support/listing.h"
#include "dff/duplicate_finder.h"

namespace tw::cli {

// The groups, largest reclaimable first. `exact` groups are copies: every further copy
// is reclaimable (hard links of one file count as one copy). Similar images are not
// copies: their size is the members' sum and nothing is reclaimable for certain.
std::vector<ItemGroup> rankDuplicateGroups(const DuplicateGroups& groups, bool exact);

// What keeping one member of every group and removing the rest sets free. Groups are
// settled outermost first (largest members, folders before files); a member inside a
// member removed already (a subfolder of a removed folder, a file in it) went with it
// and counts no more, so a group left with one member sets nothing more free. A file
// with several hard links counts once, and a further name of a kept file frees nothing.
std::int64_t totalReclaimable(const std::vector<ItemGroup>& groups);

}  // namespace tw::cli
