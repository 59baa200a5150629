/*
 * Lists the files in snapd's store whose revision is not the one in use, each with the snap
 * command that removes it and the space it takes. Each file name is split at its last underscore
 * into instance name and revision, and both parts are checked before anything is offered. The
 * revision in use is read from /snap/NAME/current, and a snap whose link cannot be read or names
 * no revision offers none of its files.
 */
#include "platform/linux/snap_revisions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace tw::platform {
namespace {

// Digits with an optional leading "x": "2356" and "x1" pass, while "x" and "" do not.
bool isRevision(std::string_view text) {
  if (!text.empty() && text.front() == 'x') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isLowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A snap's instance name as snapd allows it: NAME of lower-case letters, digits and
// single hyphens, at least one letter, neither starting nor ending with a hyphen, at
// most 40 long; then optionally "_KEY" of 1 to 10 lower-case letters and digits. The
// name goes to snap's argument vector, where anything else (a leading "-" above all)
// could be read as an option.
bool isSnapInstanceName(std::string_view text) {
  std::string_view name = text, key;
  if (const auto underscore = text.find('_'); underscore != std::string_view::npos) {
    name = text.substr(0, underscore);
    key = text.substr(underscore + 1);
    if (key.empty() || key.size() > 10 || !std::all_of(key.begin(), key.end(), isLowerAlphanumeric)) return false;
  }
  if (name.empty() || name.size() > 40 || name.front() == '-' || name.back() == '-') return false;
  if (name.find("--") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLowerAlphanumeric(c) || c == '-'; }) &&
         std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Reads the link's own text without following it, so an absolute or odd target is not a revision
// and gives none.
std::optional<std::string> currentRevision(const std::string& snapFolder) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink((snapFolder + "/current").c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string revision(target, static_cast<std::size_t>(n));
  if (!isRevision(revision)) return std::nullopt;
  return revision;
}

}  // namespace

std::optional<SnapFileName> parseSnapFileName(std::string_view name) {
  constexpr std::string_view suffix = ".snap";
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
  name.remove_suffix(suffix.size());
  // The last underscore splits, since a parallel install's name holds one itself:
  // "firefox_work_12.snap" gives instance "firefox_work" and revision "12", while "_12.snap" gives
  // none.
  const auto underscore = name.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  const std::string_view revision = name.substr(underscore + 1);
  if (!isRevision(revision) || !isSnapInstanceName(name.substr(0, underscore))) return std::nullopt;
  return SnapFileName{std::string(name.substr(0, underscore)), std::string(revision)};
}

std::vector<JunkCandidate> snapRevisionCandidates(const LinuxPlaces& places, const ListFolder& list) {
  std::vector<JunkCandidate> found;
  const std::string store = places.system("/var/lib/snapd/snaps");
  auto entries = list(store);
  if (!entries) return found;
  for (const auto& entry : *entries) {
    if (entry.kind != ListedEntry::Kind::file) continue;
    auto snap = parseSnapFileName(entry.name);
    if (!snap) continue;
    const auto current = currentRevision(places.system("/snap/" + snap->instance));
    // The revision in use is skipped because snapd refuses to remove it.
    if (!current || *current == snap->revision) continue;
    const std::string path = store + "/" + entry.name;
    struct stat st {};
    std::optional<std::int64_t> size;
    // The size is the blocks the file occupies (st_blocks counts 512-byte units), not its length;
    // a file lstat cannot read keeps no size.
    if (::lstat(path.c_str(), &st) == 0) size = static_cast<std::int64_t>(st.st_blocks) * 512;
    found.push_back({path, {"snap", "remove", "--revision=" + snap->revision, snap->instance}, size, snap->instance,
                     true, false});
  }
  return found;
}

}  // namespace tw::platform
