#include "dff/search_roots.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace dff {

namespace {

std::string workingFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string("/");
}

// Drops ".", empty names and resolves ".." against the text alone (for paths
// that do not exist, where no link can be followed anyway).
std::string cleanedText(const std::string& absolute) {
  std::vector<std::string_view> names;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string result;
  for (auto name : names) {
    result.push_back('/');
    result.append(name);
  }
  return result.empty() ? "/" : result;
}

}  // namespace

Path normalizedPath(const Path& path) {
  if (path.empty()) return path;
  std::string absolute = path.str().front() == '/' ? path.str() : workingFolder() + "/" + path.str();
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(absolute.c_str(), nullptr), &std::free);
  if (resolved) return Path(resolved.get());
  return Path(cleanedText(absolute));
}

bool isSameOrInside(const Path& inner, const Path& outer) {
  const std::string& a = inner.str();
  const std::string& b = outer.str();
  if (a.size() < b.size() || a.compare(0, b.size(), b) != 0) return false;
  return a.size() == b.size() || b == "/" || a[b.size()] == '/';
}

std::vector<Path> searchRoots(const std::vector<Path>& roots) {
  std::vector<Path> normalized;
  normalized.reserve(roots.size());
  for (const auto& root : roots) {
    if (!root.empty()) normalized.push_back(normalizedPath(root));
  }
  std::vector<Path> kept;
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    bool covered = false;
    for (std::size_t j = 0; j < normalized.size() && !covered; ++j) {
      if (i == j) continue;
      // A repeat counts as covered by its first occurrence only.
      if (normalized[i] == normalized[j]) covered = j < i;
      else covered = isSameOrInside(normalized[i], normalized[j]);
    }
    if (!covered) kept.push_back(normalized[i]);
  }
  return kept;
}

}  // namespace dff
