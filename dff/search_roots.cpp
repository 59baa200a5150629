#include "dff/search_roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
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

namespace {

std::deque<std::string> namesOf(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// Resolves the names below `volume` one by one, as the kernel would with the
// volume as its root. A name that does not exist ends the resolution: the rest is
// cleaned as text.
std::string resolvedInVolume(const std::string& volume, std::string_view below) {
  constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup
  std::deque<std::string> pending = namesOf(below);
  std::vector<std::string> resolved;
  auto joined = [&](const std::vector<std::string>& names) {
    std::string text = volume == "/" ? "" : volume;
    for (const auto& name : names) text += "/" + name;
    return text.empty() ? std::string("/") : text;
  };
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(name);
    const std::string candidate = joined(resolved);
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      std::string rest = candidate;
      for (const auto& left : pending) rest += "/" + left;
      return cleanedText(rest);
    }
    if (!S_ISLNK(info.st_mode)) continue;
    resolved.pop_back();
    if (++links > kMaxLinks) {
      std::string rest = candidate;
      for (const auto& left : pending) rest += "/" + left;
      return cleanedText(rest);
    }
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
      return cleanedText(candidate);
    }
    target.resize(static_cast<std::size_t>(length));
    if (target.front() == '/') resolved.clear();
    auto targetNames = namesOf(target);
    pending.insert(pending.begin(), targetNames.begin(), targetNames.end());
  }
  return joined(resolved);
}

}  // namespace

Path normalizedPath(const Path& path, const Path& volume) {
  if (path.empty()) return path;
  std::string absolute = path.str().front() == '/' ? path.str() : workingFolder() + "/" + path.str();
  if (!volume.empty()) {
    const Path base = normalizedPath(volume);
    // The names below the volume as given (a ".." after a link is the link
    // target's parent), or as cleaned text when the given text does not start
    // with the volume's own path.
    const Path given(absolute), text(cleanedText(absolute));
    for (const Path* candidate : {&given, &text}) {
      if (base.str() != "/" && isSameOrInside(*candidate, base)) {
        return Path(resolvedInVolume(base.str(), std::string_view(candidate->str()).substr(base.size())));
      }
    }
  }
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

std::vector<Path> searchRoots(const std::vector<Path>& roots, const Path& volume) {
  std::vector<Path> normalized;
  normalized.reserve(roots.size());
  for (const auto& root : roots) {
    if (!root.empty()) normalized.push_back(normalizedPath(root, volume));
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
