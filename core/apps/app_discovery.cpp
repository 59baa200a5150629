#include "core/apps/app_discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/apps/app_bundle_index.h"
#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/file_manager.h"
#include "core/foundation/regular_file.h"
#include "platform/linux/linux_applications.h"
#include "platform/locations.h"

namespace tw {
namespace {

using platform::Locations;
using platform::URL;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Removes "." and ".." and repeated slashes, without touching the file system.
std::string normalizedPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// A volume path ("/Applications/X.app") on the prepared volume; a path already on it
// stays as it is.
std::string onVolume(const std::string& absolute) {
  if (Locations::isLiveRoot()) return absolute;
  const std::string root = Locations::root();
  if (absolute == root || absolute.rfind(root + "/", 0) == 0) return absolute;
  return Locations::system(absolute);
}

// The part of `path` inside the volume in use: on a prepared volume the folders the
// volume itself lies in (which may be hidden) do not count.
std::string volumePart(const std::string& path) {
  if (Locations::isLiveRoot()) return path;
  const std::string root = Locations::root();
  if (path.rfind(root + "/", 0) == 0) return path.substr(root.size());
  return path;
}

// Under a hidden folder of the volume, or hidden itself: not an installed application
// (the index does not enter such folders either).
bool isHiddenOnVolume(const std::string& path) { return contains(volumePart(path), "/."); }

// `path` is `root` or lies below it; a folder whose name merely begins with the
// root's name ("/Users/me2" for "/Users/me") is not below it.
bool isAtOrBelow(const std::string& path, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return false;
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// The registration record: a regular file, read whole (never a FIFO or a device).
std::string readRecord(const std::string& path) {
  constexpr std::size_t kMaximumSize = 64 * 1024 * 1024;
  return readRegularFile(path, kMaximumSize).value_or(std::string());
}

// The registration record's (identifier, path) lines after its header.
std::vector<std::pair<std::string, std::string>> registrations() {
  std::vector<std::pair<std::string, std::string>> entries;
  auto lines = splitLines(readRecord(appRegistrationRecordPath()));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::size_t separator = line.find(": ");
    std::string id = line.substr(0, separator);
    if (id.empty()) continue;
    std::string path = separator == std::string::npos ? std::string() : line.substr(separator + 2);
    entries.emplace_back(std::move(id), std::move(path));
  }
  return entries;
}

// The paths registered for each identifier (compared without regard to case), in
// record order: one pass over the records.
std::unordered_map<CaseInsensitiveString, std::vector<std::string>> pathsByID(
    const std::vector<std::pair<std::string, std::string>>& records) {
  std::unordered_map<CaseInsensitiveString, std::vector<std::string>> paths;
  for (const auto& [id, path] : records) {
    auto& list = paths[CaseInsensitiveString(id)];
    if (!path.empty() && path.front() == '/') list.push_back(path);
  }
  return paths;
}

// Targets of the symbolic links (our aliases) in /Applications that exist.
std::vector<URL> aliasTargets() {
  std::vector<URL> targets;
  const std::string applications = Locations::system("/Applications");
  auto entries = FileManager::resources(URL::fileURL(applications, true), {URLResourceKey::isSymbolicLink});
  if (!entries) return targets;
  for (const auto& entry : *entries) {
    if (!entry.resourceValues.isSymbolicLink.value_or(false)) continue;
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink(entry.url.path().c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) continue;
    buffer.resize(static_cast<std::size_t>(length));
    std::string target = buffer.front() == '/' ? onVolume(normalizedPath(buffer))
                                               : normalizedPath(applications + "/" + buffer);
    if (exists(target)) targets.push_back(URL::fileURL(target));
  }
  return targets;
}

}  // namespace

std::string appRegistrationRecordPath() { return Locations::system("/private/var/db/tidewell/app-registrations"); }

AppSources appSourcesOfVolume() {
  return Locations::isLiveRoot() ? AppSources::linuxSystem : AppSources::bundleVolume;
}

std::vector<URL> spotlightAppURLs(platform::FolderListings* listings, const DiscoveryStopCheck& stopped) {
  // The whole volume of the root in use, and the home folder's when it is another.
  std::vector<URL> urls;
  for (auto& path : AppBundleIndex::shared().bundlePaths({Locations::root(), Locations::home()}, listings, stopped)) {
    urls.push_back(URL::fileURL(path));
  }
  return urls;
}

namespace {

// The bundles of a Linux system's applications whose paths are one of `roots` or lie
// inside one (all of them without roots).
std::vector<URL> linuxAppURLs(const std::vector<std::string>& roots) {
  std::vector<URL> urls;
  for (auto& path : platform::LinuxSystem::current()->bundlePaths()) {
    const bool underRoot = roots.empty() || std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
                             return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                                     (root.back() == '/' || path[root.size()] == '/'));
                           });
    if (underRoot) urls.push_back(URL::fileURL(path));
  }
  return urls;
}

}  // namespace

std::vector<std::string> registeredBundleIDs() {
  // A Linux system keeps no such record: its applications are their bundles.
  if (platform::isLinuxSystem()) return {};
  std::vector<std::string> ids;
  for (auto& [id, path] : registrations()) ids.push_back(std::move(id));
  return ids;
}

AppCandidates discoverAppCandidates(platform::FolderListings* listings, const DiscoveryStopCheck& stopped) {
  AppCandidates found;
  // A Linux system's applications are read from its package managers' records.
  if (platform::isLinuxSystem()) {
    found.all = linuxAppURLs({});
    return found;
  }
  // The live system's applications are not bundles found on disk.
  if (appSourcesOfVolume() != AppSources::bundleVolume) return found;
  std::vector<URL>& urls = found.all;
  urls = spotlightAppURLs(listings, stopped);
  if (stopped && stopped()) return {};

  // The registered applications that exist on disk, joined without duplicates.
  const auto records = registrations();
  const auto registered = pathsByID(records);
  std::unordered_set<URL> seen(urls.begin(), urls.end());
  std::unordered_set<CaseInsensitiveString> askedIDs;
  for (const auto& record : records) {
    const CaseInsensitiveString id(record.first);
    if (!askedIDs.insert(id).second) continue;
    for (const auto& path : registered.at(id)) {
      URL url = URL::fileURL(onVolume(normalizedPath(path)));
      if (isHiddenOnVolume(url.path()) || !exists(url.path())) continue;
      if (seen.insert(url).second) urls.push_back(std::move(url));
    }
  }

  // The applications aliases in /Applications lead to, wherever they are (another
  // volume the walk does not reach).
  for (auto& alias : aliasTargets()) {
    if (isHiddenOnVolume(alias.path())) continue;
    if (seen.insert(alias).second) urls.push_back(alias);
    found.aliasTargets.push_back(std::move(alias));
  }
  return found;
}

std::vector<URL> AppCandidates::under(const std::vector<std::string>& roots) const {
  std::vector<URL> kept;
  for (const auto& url : all) {
    const std::string path = url.path();
    const bool underRoot =
        std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return isAtOrBelow(path, root); });
    if (underRoot || std::find(aliasTargets.begin(), aliasTargets.end(), url) != aliasTargets.end()) {
      kept.push_back(url);
    }
  }
  return kept;
}

std::vector<URL> AppCandidates::installedUnder(const std::vector<std::string>& roots) const {
  std::vector<URL> urls = under(roots);
  std::erase_if(urls, [](const URL& url) { return !isRegularAppPath(url); });
  return urls;
}

std::vector<URL> appURLCandidates(const std::vector<std::string>& roots, platform::FolderListings* listings,
                                  const DiscoveryStopCheck& stopped) {
  if (platform::isLinuxSystem()) return linuxAppURLs(roots);
  AppCandidates found = discoverAppCandidates(listings, stopped);
  return roots.empty() ? std::move(found.all) : found.under(roots);
}

std::vector<URL> installedAppURLs(const std::vector<std::string>& roots, const DiscoveryStopCheck& stopped) {
  // What a Linux system's package managers installed is installed wherever it lies.
  if (platform::isLinuxSystem()) return linuxAppURLs(roots);
  return discoverAppCandidates(nullptr, stopped).installedUnder(roots);
}

std::vector<URL> uninstallerAppURLs(const DiscoveryStopCheck& stopped) {
  if (platform::isLinuxSystem()) return linuxAppURLs({});
  return installedAppURLs({Locations::system("/Applications"), Locations::home()}, stopped);
}

bool isNestedAppPath(const URL& url) { return contains(lowercased(volumePart(url.path())), ".app/"); }

bool isRegularAppPath(const URL& url) {
  // On a prepared volume only the part inside the volume counts: the folder the
  // volume itself lies in may be hidden.
  const std::string path = volumePart(url.path());
  if (contains(path, "/.")) return false;
  const std::string lower = lowercased(path);
  for (const char* part : {"/applications (parallels)/", ".vmwarevm/", ".pvm/", "framework/", ".app/", ".bundle/"}) {
    if (contains(lower, part)) return false;
  }
  return true;
}

}  // namespace tw
