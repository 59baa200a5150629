/*
 * Finds the rebuildable caches of Firefox and Chromium-based browsers in a home, for native,
 * flatpak and snap installs. For each browser in browsers(), basesOf yields one Base per install
 * form, and browserCacheCandidates sends each distinct base to firefoxCaches or chromiumCaches,
 * which list folders through the given ListFolder and, on the live system, skip a profile whose
 * lock isProfileLockLive finds held. browserCacheRoots gives the browsers' top cache folders from
 * the same table without listing anything.
 */
#include "platform/linux/browser_caches.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>

namespace tw::platform {
namespace {

// One row of browsers(): names are the user-data folders tried below each base's config and cache
// folders, flatpaks the application ids under ~/.var/app, snaps the snap names under ~/snap.
struct Browser {
  const char* id;
  bool firefox;
  std::vector<const char*> names;  // user-data folders below the config and cache folders
  std::vector<const char*> flatpaks;
  std::vector<const char*> snaps;
};

const std::vector<Browser>& browsers() {
  static const std::vector<Browser> list{
      {"firefox", true, {"mozilla/firefox"}, {"org.mozilla.firefox"}, {"firefox"}},
      {"chromium", false, {"chromium"}, {"org.chromium.Chromium"}, {"chromium"}},
      {"google-chrome", false, {"google-chrome", "google-chrome-beta", "google-chrome-unstable"}, {"com.google.Chrome"}, {}},
      {"brave", false,
       {"BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser-Beta", "BraveSoftware/Brave-Browser-Nightly"},
       {"com.brave.Browser"}, {"brave"}},
      {"microsoft-edge", false, {"microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev"}, {"com.microsoft.Edge"}, {}},
      {"vivaldi", false, {"vivaldi", "vivaldi-snapshot"}, {"com.vivaldi.Vivaldi"}, {"vivaldi"}},
      {"opera", false, {"opera", "opera-beta", "opera-developer"}, {"com.opera.Opera"}, {"opera"}},
  };
  return list;
}

// Caches a Chromium profile keeps beside its data, and the ones of the whole user-data
// folder. Everything else there (Cookies, History, Login Data, Bookmarks, Local
// Storage, IndexedDB, Service Worker, ...) is the person's.
const std::set<std::string>& chromiumProfileCaches() {
  static const std::set<std::string> names{"Cache", "Code Cache", "GPUCache", "DawnCache", "DawnGraphiteCache",
                                           "DawnWebGPUCache"};
  return names;
}
const std::set<std::string>& chromiumSharedCaches() {
  // Found directly in the user-data folder, beside the profiles.
  static const std::set<std::string> names{"GrShaderCache", "ShaderCache", "GraphiteDawnCache"};
  return names;
}

// Where an installation of a browser keeps its configuration (profiles) and its caches.
struct Base {
  std::string config;   // holds the user-data folders (Chromium) or .mozilla (Firefox profiles' parent)
  std::string cache;    // holds the user-data folders' caches
  std::string mozilla;  // Firefox: the profiles folder
};

std::optional<std::string> currentSnapRevision(const std::string& snapFolder) {
  char target[PATH_MAX];
  // One byte of the buffer is kept back, and a failed or empty read gives no revision.
  const ssize_t n = ::readlink((snapFolder + "/current").c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string revision(target, static_cast<std::size_t>(n));
  // A revision is a name in the same folder; anything else is not followed.
  if (revision.find('/') != std::string::npos || revision == "." || revision == "..") return std::nullopt;
  return revision;
}

std::vector<Base> basesOf(const Browser& browser, const LinuxPlaces& places) {
  // The native install comes first, then one base per flatpak id, then each snap's common folder
  // and its current revision.
  std::vector<Base> bases{{places.config, places.cache, places.home + "/.mozilla/firefox"}};
  for (const char* id : browser.flatpaks) {
    const std::string app = places.home + "/.var/app/" + id;
    bases.push_back({app + "/config", app + "/cache", app + "/.mozilla/firefox"});
  }
  for (const char* name : browser.snaps) {
    const std::string snap = places.home + "/snap/" + name;
    const std::string common = snap + "/common";
    // Chromium and Firefox keep theirs in common/; others in the current revision's home.
    bases.push_back({common, common + "/.cache", common + "/.mozilla/firefox"});
    if (auto revision = currentSnapRevision(snap)) {
      const std::string home = snap + "/" + *revision;
      bases.push_back({home + "/.config", home + "/.cache", home + "/.mozilla/firefox"});
    }
  }
  return bases;
}

// Every file or folder child becomes a candidate marked with whether it is a folder; entries of
// any other kind are left out.
void addChildren(const std::string& folder, const std::string& browser, const ListFolder& list,
                 std::vector<JunkCandidate>& found) {
  if (auto entries = list(folder)) {
    for (const auto& entry : *entries) {
      if (entry.kind == ListedEntry::Kind::folder || entry.kind == ListedEntry::Kind::file) {
        found.push_back({folder + "/" + entry.name, {}, std::nullopt, browser, false,
                         entry.kind == ListedEntry::Kind::folder});
      }
    }
  }
}

void chromiumCaches(const Browser& browser, const Base& base, const LinuxPlaces& places, const ListFolder& list,
                    std::vector<JunkCandidate>& found) {
  for (const char* name : browser.names) {
    const std::string userData = base.config + "/" + name;
    // A live SingletonLock skips this user-data folder and its caches folder together.
    if (places.live && isProfileLockLive(userData + "/SingletonLock")) continue;
    if (auto entries = list(userData)) {
      for (const auto& entry : *entries) {
        // Only folders at the user-data top level can be shared caches or profiles.
        if (entry.kind != ListedEntry::Kind::folder) continue;
        const std::string path = userData + "/" + entry.name;
        if (chromiumSharedCaches().count(entry.name)) {
          found.push_back({path, {}, std::nullopt, browser.id, false, true});
          continue;
        }
        // A profile is a folder with its Preferences file.
        auto profile = list(path);
        // Any folder without a Preferences file among its listed entries is passed over.
        if (!profile || std::none_of(profile->begin(), profile->end(), [](const ListedEntry& e) {
              return e.name == "Preferences" && e.kind == ListedEntry::Kind::file;
            })) {
          continue;
        }
        for (const auto& item : *profile) {
          if (item.kind == ListedEntry::Kind::folder && chromiumProfileCaches().count(item.name)) {
            found.push_back({path + "/" + item.name, {}, std::nullopt, browser.id, false, true});
          }
        }
      }
    }
    // The caches folder holds only caches, one folder per profile.
    const std::string cache = base.cache + "/" + name;
    if (auto profiles = list(cache)) {
      for (const auto& profile : *profiles) {
        // Children are taken whole, without checking their names; only folder entries at the
        // profile level count.
        if (profile.kind == ListedEntry::Kind::folder) addChildren(cache + "/" + profile.name, browser.id, list, found);
      }
    }
  }
}

void firefoxCaches(const Browser& browser, const Base& base, const LinuxPlaces& places, const ListFolder& list,
                   std::vector<JunkCandidate>& found) {
  // Each profile's local folder (named as the profile is) holds only its caches.
  const std::string cache = base.cache + "/" + browser.names.front();
  auto profiles = list(cache);
  if (!profiles) return;
  for (const auto& profile : *profiles) {
    if (profile.kind != ListedEntry::Kind::folder) continue;
    // The profile's lock lives in the profiles folder under the same name as its cache folder.
    if (places.live && isProfileLockLive(base.mozilla + "/" + profile.name + "/lock")) continue;
    addChildren(cache + "/" + profile.name, browser.id, list, found);
  }
}

}  // namespace

// Reads the link target: "my-host-1234" splits at its last dash into host "my-host" and pid
// "1234", and the host must equal this machine's name; "ADDRESS:+1234" yields pid "1234" with no
// host check. A target of neither form leaves pid empty and reads as not live. The pid, at most
// nine digits, is live when /proc/<pid> exists.
bool isProfileLockLive(const std::string& lockLink) {
  char target[512];
  const ssize_t n = ::readlink(lockLink.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string text(target, static_cast<std::size_t>(n));
  std::string host, pid;
  if (auto plus = text.rfind(":+"); plus != std::string::npos) {
    pid = text.substr(plus + 2);  // Firefox: the address is not compared
  } else if (auto dash = text.rfind('-'); dash != std::string::npos) {
    host = text.substr(0, dash);
    pid = text.substr(dash + 1);
    char name[256] = {};
    // The zeroed buffer, filled one byte short, stays terminated; a failed lookup counts as
    // another machine.
    if (::gethostname(name, sizeof name - 1) != 0 || host != name) return false;  // another machine's
  }
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return false;
  struct stat st {};
  return ::stat(("/proc/" + pid).c_str(), &st) == 0;
}

std::vector<JunkCandidate> browserCacheCandidates(const LinuxPlaces& places, const ListFolder& list) {
  std::vector<JunkCandidate> found;
  std::set<std::string> seen;
  for (const auto& browser : browsers()) {
    for (const auto& base : basesOf(browser, places)) {
      // The key joins id, cache and config, so bases that coincide for one browser are scanned
      // once.
      if (!seen.insert(std::string(browser.id) + "\n" + base.cache + "\n" + base.config).second) continue;
      if (browser.firefox) firefoxCaches(browser, base, places, list, found);
      else chromiumCaches(browser, base, places, list, found);
    }
  }
  return found;
}

// Only the home's and the flatpaks' cache folders are used, not snaps. Each name is cut to its
// first segment, then the list is sorted and deduplicated: Brave's three names give one root,
// "BraveSoftware", while Chrome's give three.
std::vector<std::string> browserCacheRoots(const LinuxPlaces& places) {
  std::vector<std::string> roots;
  for (const auto& browser : browsers()) {
    std::vector<std::string> caches{places.cache};
    for (const char* id : browser.flatpaks) caches.push_back(places.home + "/.var/app/" + id + "/cache");
    for (const auto& cache : caches) {
      for (const char* name : browser.names) {
        // The first folder of the name: "mozilla" of "mozilla/firefox", "BraveSoftware".
        std::string first(name);
        if (auto slash = first.find('/'); slash != std::string::npos) first.resize(slash);
        roots.push_back(cache + "/" + first);
      }
    }
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

}  // namespace tw::platform
