// Removing one path given by the caller, written so that nothing but that path and
// what lies inside it can be touched: the parent is reached from "/" one folder at a
// time without following a link (a link on the way fails with ELOOP), and every step
// below it goes through descriptors of folders opened without following links
// (openat with O_NOFOLLOW, unlinkat). A symbolic link anywhere is removed as a link;
// an entry swapped for a link between listing and removal is removed as that link,
// never followed. Folders are read in the manner of fts with FTS_NOSTAT: each entry's
// kind comes from the folder listing, without a stat call per file. Other file
// systems mounted inside the tree (bind mounts included) are never entered, and a
// file another mount covers is never written to nor unlocked (EXDEV). The walk
// is iterative and keeps a bounded number of folders open, so neither depth nor path
// length is limited.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace tw::removal {

enum class RemovalResult { done = 0, failed = 1, interrupted = 2 };

struct RemovalOptions {
  // Overwrite each regular file three times with random bytes before unlinking it
  // (only its allocated ranges; shouldContinue is checked between chunks).
  bool shred = false;
  // Remove folders with the extension "app" at any depth as one unit: one report,
  // contents never reported one by one.
  bool bundlesWhole = true;
  // Clear the lock flags (immutable, append-only) of each folder entered. A file's
  // user lock (immutable) is cleared when it is its only lock flag.
  bool unlockFolders = true;
  // Checked before each entry and between the chunks of an overwrite; false
  // interrupts the removal (a file stopped mid-overwrite stays, partly overwritten).
  std::function<bool()> shouldContinue;
  // The entry about to be removed (full path).
  std::function<void(const std::string&)> onEntry;
  // Held around each removing step together with a last shouldContinue check: a
  // caller that stops and then takes this lock knows no further step will begin.
  std::mutex* stepLock = nullptr;
};

// Why a path is refused before anything is touched, or empty when it is acceptable:
// it must be absolute, without "." or ".." components, and not the root folder.
std::string refusalReason(const std::string& path);

// Removes `path` (file, link or folder tree). A path that no longer exists counts as
// removed. On failure `*error` gets the errno of the first failing step, and nothing
// further inside the tree is attempted.
RemovalResult removePath(const std::string& path, const RemovalOptions& options, int* error);
// The same for the entry `name` of the open folder `parentFd`; `path` is what reports
// call it.
RemovalResult removeAt(int parentFd, const std::string& name, const std::string& path, const RemovalOptions& options,
                       int* error);

// Clears the lock flags of `path` and, when it is a folder, of everything inside it
// (links are not followed). False when a flag could not be cleared.
bool unlockTree(const std::string& path);

}  // namespace tw::removal
