// File URLs. Equality and hash use the string form, so a trailing slash or a
// different letter case makes two URLs different, as on the original platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw::platform {

class URL {
 public:
  URL() = default;
  // A file URL for `path` exactly as written (a trailing slash marks a directory URL).
  static URL fileURL(std::string_view path);
  // A file URL that carries a trailing slash when `isDirectory` is true.
  static URL fileURL(std::string_view path, bool isDirectory);

  // The string form: "file://" followed by the path as stored.
  std::string absoluteString() const;
  // The path without a trailing slash ("/" stays "/").
  std::string path() const;
  // The stored path, trailing slash included.
  const std::string& rawPath() const { return _path; }
  std::string lastPathComponent() const;
  // The text after the last dot of the last component ("" when none or a leading dot only).
  std::string pathExtension() const;
  bool hasDirectoryPath() const { return _path.size() > 1 && _path.back() == '/'; }
  bool isEmpty() const { return _path.empty(); }

  URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
  URL deletingLastPathComponent() const;
  URL deletingPathExtension() const;
  URL appendingPathExtension(std::string_view extension) const;

  friend bool operator==(const URL& a, const URL& b) { return a._path == b._path; }
  friend bool operator<(const URL& a, const URL& b) { return a._path < b._path; }

 private:
  explicit URL(std::string path) : _path(std::move(path)) {}
  std::string _path;
};

}  // namespace tw::platform

template <>
struct std::hash<tw::platform::URL> {
  std::size_t operator()(const tw::platform::URL& url) const noexcept {
    return std::hash<std::string>{}(url.rawPath());
  }
};
