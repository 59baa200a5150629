/*
 * Builds two lists of host paths and tests a path against such a list by comparing strings only.
 * userDocumentFolders starts from the eight usual folder names under the home. It then appends,
 * skipping duplicates, whatever parseUserDirs finds in the home's user-dirs.dirs, located through
 * the SystemTree. holdsFolders and touchesFolders never touch the disk, so both sides must be
 * written the same way, without trailing slashes, for the tests to agree.
 */
#include "platform/linux/user_folders.h"

#include <algorithm>

#include "platform/regular_file.h"

namespace tw::platform {
namespace {

// True only for a strict descendant: the prefix must be followed by '/', so "/home/ann/Docs" is
// not inside "/home/ann/Doc", and a path equal to `folder` is not inside it.
bool isInside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Stops at one character so "/" stays "/" instead of becoming empty.
std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::vector<std::string> parseUserDirs(std::string_view text, const SystemTree& tree, const std::string& home) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moving past the newline; when the last line has no newline, end is text.size() and start
    // ends beyond the text, closing the loop.
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Only assignment lines naming XDG_ variables count; comment lines and others are skipped.
    if (line.substr(0, 4) != "XDG_") continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string path;
    if (value.substr(0, 5) == "$HOME") {
      // "$HOME/Music" with home "/home/ann" gives "/home/ann/Music"; "$HOME" alone gives the home
      // itself, dropped below.
      path = home + std::string(value.substr(5));
    } else if (!value.empty() && value.front() == '/') {
      // An absolute value is mapped into the examined tree; any other form, such as a relative
      // path or another variable, is skipped.
      path = tree.hostPath(value);
    } else {
      continue;
    }
    path = stripTrailingSlashes(path);
    // "$HOME/" alone means the folder is not used; the home itself is no document folder.
    if (path != stripTrailingSlashes(home)) folders.push_back(std::move(path));
  }
  return folders;
}

std::vector<std::string> userDocumentFolders(const SystemTree& tree, const std::string& home) {
  std::vector<std::string> folders;
  // The defaults come first, so they are present even when user-dirs.dirs is missing or
  // unreadable.
  for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"}) {
    folders.push_back(home + "/" + name);
  }
  if (auto resolved = tree.resolve(home + "/.config/user-dirs.dirs")) {
    if (auto text = readRegularFile(*resolved, 1u << 20)) {
      for (auto& folder : parseUserDirs(*text, tree, home)) {
        // Linear search keeps the first occurrence and the original order; a folder the file
        // repeats or already listed is not added again.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
      }
    }
  }
  return folders;
}

std::vector<std::string> homeStructureFolders(const std::string& home) {
  // The rest are built from this stripped home, so "/home/ann/" still yields "/home/ann/.config".
  std::vector<std::string> folders{stripTrailingSlashes(home)};
  for (const char* name : {".config", ".cache", ".local", ".local/share", ".local/state", ".local/bin", ".var", ".var/app",
                           "snap"}) {
    folders.push_back(folders.front() + "/" + name);
  }
  return folders;
}

// E.g. "/home/ann" holds "/home/ann/Music", while "/home/ann/Music/x" does not hold it.
bool holdsFolders(std::string_view path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return path == folder || isInside(folder, path); });
}

// Unlike holdsFolders, also true when `path` lies below a listed folder, e.g. "/home/ann/Music/x"
// against "/home/ann/Music".
bool touchesFolders(std::string_view path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return path == folder || isInside(path, folder) || isInside(folder, path);
  });
}

}  // namespace tw::platform
