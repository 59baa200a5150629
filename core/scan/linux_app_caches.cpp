// The application categories of a junk scan on a Linux system that no rule gives an
// application: the user's caches, each under its own name (or its flatpak's id), and
// the caches of web browsers' profiles. Paths another category reports (thumbnails,
// developers' caches, browsers) are left to it whatever the scan looks at, so an item
// belongs to one category in every selection.
#include <algorithm>
#include <map>

#include "core/scan/app_junk_finder.h"
#include "platform/linux/browser_caches.h"
#include "platform/linux/developer_caches.h"
#include "platform/linux/user_caches.h"

namespace tw {

using platform::URL;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// `path` is inside one of `paths`, is one, or holds one.
bool overlaps(const std::string& path, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& other) {
    return other == path || startsWith(other, path + "/") || startsWith(path, other + "/");
  });
}

// Excluded, or holding an excluded path: removing it would take that path with it.
bool isLeftOutPath(const std::string& path, const std::vector<URL>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(), [&](const URL& entry) {
    const std::string e = entry.path();
    return !e.empty() && (startsWith(path, e) || startsWith(e, path + "/"));
  });
}

}  // namespace

std::vector<std::string> AppJunkFinder::linuxOtherCategoryRoots() {
  const auto places = platform::LinuxPlaces::current();
  std::vector<std::string> roots = platform::browserCacheRoots(places);
  for (auto& root : platform::developerCacheRoots(places)) roots.push_back(std::move(root));
  roots.push_back(places.cache + "/thumbnails");
  return roots;
}

void AppJunkFinder::dropOtherCategories(std::vector<AppFile>& files, const std::vector<std::string>& roots) {
  if (roots.empty()) return;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const AppFile& file) { return overlaps(file.url().path(), roots); }),
              files.end());
}

void AppJunkFinder::scanLinuxUserCaches(const JunkFileFinderConfig& config,
                                        const std::shared_ptr<FileFinderContext>& ctx, SharedListings& listings,
                                        const std::vector<URL>& excludedFiles,
                                        const std::vector<std::string>& excludedIDs,
                                        const std::vector<std::string>& reported, const Reporter& report) {
  if (!config.appCaches || ctx->interrupted()) return;
  const auto places = platform::LinuxPlaces::current();
  const std::vector<std::string> leftToOthers = linuxOtherCategoryRoots();

  std::vector<std::string> order;
  std::map<std::string, std::vector<AppFile>> byGroup;
  for (const auto& candidate : platform::userCacheCandidates(places, listings.lister(), leftToOthers)) {
    if (ctx->interrupted()) return;
    if (overlaps(candidate.path, reported) || isLeftOutPath(candidate.path, excludedFiles)) continue;
    if (std::find(excludedIDs.begin(), excludedIDs.end(), candidate.group) != excludedIDs.end()) continue;
    const URL url = URL::fileURL(candidate.path, candidate.folder);
    AppFile file(url, AppFileKind::Case::cache, App::app(CaseInsensitiveString(candidate.group)), listings.size(url));
    auto [it, inserted] = byGroup.try_emplace(candidate.group);
    if (inserted) order.push_back(candidate.group);
    it->second.push_back(std::move(file));
  }
  for (const auto& group : order) {
    AppJunkFile junk{CaseInsensitiveString(group), std::move(byGroup[group])};
    report([junk = std::move(junk)](AppJunkFinderDelegate& d) { d.appJunkFinderFoundIdentifierJunk(junk); });
  }
}

std::vector<MacAppJunkFile> AppJunkFinder::linuxBrowserCaches(const std::shared_ptr<FileFinderContext>& ctx,
                                                              SharedListings& listings,
                                                              const std::vector<URL>& excludedFiles) {
  std::vector<MacAppJunkFile> reports;
  const auto places = platform::LinuxPlaces::current();
  for (const auto& candidate : platform::browserCacheCandidates(places, listings.lister())) {
    if (ctx->interrupted()) return {};
    if (isLeftOutPath(candidate.path, excludedFiles)) continue;
    const URL url = URL::fileURL(candidate.path, candidate.folder);
    const CaseInsensitiveString browser(candidate.group);
    AppFile file(url, AppFileKind::Case::cache, App::app(browser), listings.size(url));
    auto same = std::find_if(reports.begin(), reports.end(), [&](const MacAppJunkFile& r) { return r.bundleID == browser; });
    if (same == reports.end()) same = reports.insert(reports.end(), MacAppJunkFile{URL(), browser, {}});
    same->files.push_back(std::move(file));
  }
  return reports;
}

}  // namespace tw
