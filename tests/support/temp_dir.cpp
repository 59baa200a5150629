/*
 * Makes a unique folder under the system temporary directory with mkdtemp and builds files and
 * folders inside it by joining strings. The destructor gives the owner back every permission on
 * each folder, then removes the whole tree, ignoring errors.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tw::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tidewell-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the created path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  _path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can be removed.
  for (auto it = fs::recursive_directory_iterator(_path, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links to folders are skipped, so permissions are never changed on a folder outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(_path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(_path, ec);
}

// Plain joining with no normalizing: a relative starting with "/" gives a doubled slash.
std::string TempDir::operator/(std::string_view relative) const { return _path + "/" + std::string(relative); }

std::string TempDir::writeFile(std::string_view relative, std::size_t size, char fill) const {
  return writeFile(relative, std::string(size, fill));
}

std::string TempDir::writeFile(std::string_view relative, std::string_view content) const {
  std::string p = *this / relative;
  // Throws when the parents cannot be created.
  fs::create_directories(fs::path(p).parent_path());
  // Binary mode keeps the content byte for byte; an existing file is truncated.
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::makeDir(std::string_view relative) const {
  std::string p = *this / relative;
  fs::create_directories(p);
  return p;
}

}  // namespace tw::test
