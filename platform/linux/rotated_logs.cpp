#include "platform/linux/rotated_logs.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tw::platform {
namespace {

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name without a compression suffix.
std::string_view withoutCompression(std::string_view name) {
  static constexpr std::array<std::string_view, 6> suffixes{".gz", ".xz", ".bz2", ".zst", ".lz4", ".Z"};
  for (auto suffix : suffixes) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

// How deep the walk goes below /var/log (services keep their logs one or two levels down).
constexpr int kMaximumDepth = 4;

void collect(const std::string& folder, int depth, const ListFolder& list, std::vector<JunkCandidate>& found) {
  auto entries = list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.kind == ListedEntry::Kind::file && isRotatedLogName(entry.name)) {
      found.push_back({path, {}, std::nullopt, "rotated", false});
    } else if (entry.kind == ListedEntry::Kind::folder && depth < kMaximumDepth) {
      // The journal is trimmed through journalctl; private/ holds services' own state.
      if (depth == 0 && (entry.name == "journal" || entry.name == "private")) continue;
      collect(path, depth + 1, list, found);
    }
  }
}

}  // namespace

bool isRotatedLogName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.substr(dot) == ".old") return true;
  const std::string_view plain = withoutCompression(name);
  // NAME.N, the stem not itself ending in a digit (a version, an address).
  if (const auto last = plain.rfind('.'); last != std::string_view::npos && last > 0 && allDigits(plain.substr(last + 1))) {
    const char end = plain[last - 1];
    return !(end >= '0' && end <= '9');
  }
  // NAME-YYYYMMDD, logrotate's dateext.
  if (plain.size() > 9 && plain[plain.size() - 9] == '-' && allDigits(plain.substr(plain.size() - 8))) {
    const std::string_view date = plain.substr(plain.size() - 8);
    return date.substr(0, 2) == "19" || date.substr(0, 2) == "20";
  }
  return false;
}

std::vector<JunkCandidate> rotatedLogCandidates(const LinuxPlaces& places, const ListFolder& list) {
  std::vector<JunkCandidate> found;
  collect(places.system("/var/log"), 0, list, found);
  return found;
}

}  // namespace tw::platform
