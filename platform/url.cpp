/*
 * Builds and edits file URLs kept as a plain path string, in which a trailing slash marks a
 * directory. Most derived URLs start from path(), which drops trailing slashes, and pass back
 * through fileURL with a directory flag, so the slash is re-added or stripped in one place.
 */
#include "platform/url.h"

namespace tw::platform {

URL URL::fileURL(std::string_view path) { return URL(std::string(path)); }

URL URL::fileURL(std::string_view path, bool isDirectory) {
  std::string p(path);
  // An empty path stays empty even for a directory. Otherwise one slash is appended when missing.
  if (isDirectory && !p.empty() && p.back() != '/') p.push_back('/');
  if (!isDirectory) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
  }
  return URL(std::move(p));
}

std::string URL::absoluteString() const { return "file://" + _path; }

std::string URL::path() const {
  std::string p = _path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string URL::lastPathComponent() const {
  std::string p = path();
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
  std::string name = lastPathComponent();
  auto dot = name.rfind('.');
  // ".bashrc", "a." and "a" have no extension, and "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
  std::string p = path();
  if (p != "/") p.push_back('/');  // an empty URL becomes "/" + component
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  p.append(component);
  return fileURL(p, isDirectory);
}

URL URL::deletingLastPathComponent() const {
  std::string p = path();
  auto slash = p.rfind('/');
  // A bare name gives "./". A parent always keeps a trailing slash, so "/a/b" gives "/a/".
  if (slash == std::string::npos) return URL(std::string("./"));
  if (slash == 0) return URL(std::string("/"));
  return URL(p.substr(0, slash + 1));
}

URL URL::deletingPathExtension() const {
  std::string ext = pathExtension();
  if (ext.empty()) return *this;
  std::string p = path();
  // Cuts the extension and its dot while keeping directory form, so "/d/a.txt/" gives "/d/a/".
  p.resize(p.size() - ext.size() - 1);
  return fileURL(p, hasDirectoryPath());
}

URL URL::appendingPathExtension(std::string_view extension) const {
  std::string p = path();
  // The dot is added even when the extension is empty.
  p.push_back('.');
  p.append(extension);
  return fileURL(p, hasDirectoryPath());
}

}  // namespace tw::platform
