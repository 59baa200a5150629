// A temporary folder for a test, removed with everything in it when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace tw::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return _path; }
  // `relative` under the folder.
  std::string operator/(std::string_view relative) const;
  // Creates a file (and its parent folders) with `size` bytes of content.
  std::string writeFile(std::string_view relative, std::size_t size, char fill = 'x') const;
  std::string writeFile(std::string_view relative, std::string_view content) const;
  std::string makeDir(std::string_view relative) const;

 private:
  std::string _path;
};

}  // namespace tw::test
