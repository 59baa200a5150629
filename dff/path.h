// A file-system path held as raw bytes: names may be any bytes but "/" and NUL,
// so no text encoding is assumed.
#pragma once

#include <string>
#include <string_view>

namespace dff {

class Path {
 public:
  Path() = default;
  explicit Path(std::string bytes) : _bytes(std::move(bytes)) {}

  // Joins `name` with exactly one "/" between the two.
  Path operator/(std::string_view name) const {
    std::string joined = _bytes;
    if (!joined.empty() && joined.back() != '/') joined.push_back('/');
    joined.append(name);
    return Path(std::move(joined));
  }

  const char* cStr() const { return _bytes.c_str(); }
  const std::string& str() const { return _bytes; }
  std::size_t size() const { return _bytes.size(); }
  bool empty() const { return _bytes.empty(); }
  // The last component (the whole path when it has no "/").
  std::string_view name() const {
    std::string_view view(_bytes);
    auto slash = view.rfind('/');
    return slash == std::string_view::npos ? view : view.substr(slash + 1);
  }

  friend bool operator==(const Path& a, const Path& b) { return a._bytes == b._bytes; }
  friend bool operator<(const Path& a, const Path& b) { return a._bytes < b._bytes; }

 private:
  std::string _bytes;
};

}  // namespace dff
