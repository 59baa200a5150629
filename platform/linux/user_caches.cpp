#include "platform/linux/user_caches.h"

#include <algorithm>
#include <array>

namespace tw::platform {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// `path` is one of `folders` or holds one.
bool touchesAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return folder == path || startsWith(folder, path + "/");
  });
}

void collect(const std::string& folder, const std::string* group, const ListFolder& list,
             const std::vector<std::string>& leftToOthers, std::vector<JunkCandidate>& found) {
  auto entries = list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.kind != ListedEntry::Kind::folder && entry.kind != ListedEntry::Kind::file) continue;
    if (isDesktopCacheName(entry.name)) continue;
    const std::string path = folder + "/" + entry.name;
    if (touchesAny(path, leftToOthers)) continue;
    found.push_back({path, {}, std::nullopt, group ? *group : entry.name, false,
                     entry.kind == ListedEntry::Kind::folder});
  }
}

}  // namespace

bool isDesktopCacheName(std::string_view name) {
  // Exact names: fontconfig (every program rebuilds it as it starts); GPU shader caches
  // (compiled again at once, with stutter); GStreamer's and IBus's registries; dconf;
  // Tracker's file index (removing it starts a full re-index); the thumbnails, which
  // have a category of their own; flatpak's and AppStream's catalogues; KDE's service
  // and icon caches; session state and markers that only live among the caches.
  static constexpr std::array<std::string_view, 18> names{
      "fontconfig",      "mesa_shader_cache", "mesa_shader_cache_db", "radv_builtin_shaders",
      "radv_builtin_shaders64", "nvidia",   "gstreamer-1.0",        "ibus",
      "dconf",           "tracker",           "tracker3",             "thumbnails",
      "gnome-desktop-thumbnailer", "flatpak", "appstream",            "icon-cache.kcache",
      "sessions",        "motd.legal-displayed"};
  static constexpr std::array<std::string_view, 4> prefixes{"ksycoca5", "ksycoca6", "plasma_theme_",
                                                             "event-sound-cache.tdb."};
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startsWith(name, p); });
}

std::vector<JunkCandidate> userCacheCandidates(const LinuxPlaces& places, const ListFolder& list,
                                               const std::vector<std::string>& leftToOthers) {
  std::vector<JunkCandidate> found;
  collect(places.cache, nullptr, list, leftToOthers, found);
  const std::string apps = places.home + "/.var/app";
  if (auto ids = list(apps)) {
    for (const auto& id : *ids) {
      if (id.kind == ListedEntry::Kind::folder) collect(apps + "/" + id.name + "/cache", &id.name, list, leftToOthers, found);
    }
  }
  return found;
}

}  // namespace tw::platform
