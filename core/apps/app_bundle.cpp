/*
 * Builds application bundle objects from folders on disk and gathers the identities of bundles
 * nested inside them. readBundleInfo accepts a folder only when it has an identifier and an
 * executable in a MacOS folder, and it prefers CFBundleName over the executable's file name.
 * MacAppBundle::make keeps that name plus the displayed name, and collectNestedBundles then adds
 * the identifier and name of each nested bundle it finds. WrappedBundle::make accepts only folders
 * under /Applications that hold a WrappedBundle, and it names them and their plug-ins by the
 * mapper's UUID.
 */
#include "core/apps/app_bundle.h"

#include <string_view>

#include "core/apps/bundle_nesting.h"
#include "core/apps/bundle_reader.h"
#include "core/apps/ios_app_uuid_mapper.h"
#include "core/foundation/file_manager.h"
#include "platform/locations.h"

namespace tw {
namespace {

using platform::URL;

// The folder's subfolders, in listing order; an entry whose kind cannot be read (or a
// symbolic link) is not a folder.
std::vector<URL> subfolders(const URL& folder) {
  std::vector<URL> folders;
  auto entries = FileManager::resources(folder, {URLResourceKey::isDirectory});
  if (!entries) return folders;
  for (const auto& entry : *entries) {
    if (entry.resourceValues.isDirectory.value_or(false)) folders.push_back(entry.url);
  }
  return folders;
}

URL child(const URL& url, std::string_view name) { return URL::fileURL(url.path() + "/" + std::string(name), true); }

// Counts the root as one component plus each non-empty run between slashes, so "/A/MacOS/x" gives
// 4, "/x" gives 2 and "" gives 1.
std::size_t componentCount(const std::string& path) {
  std::size_t count = 0;
  bool inComponent = false;
  for (char c : path) {
    if (c == '/') {
      inComponent = false;
    } else if (!inComponent) {
      inComponent = true;
      ++count;
    }
  }
  return count + 1;  // the root "/" is a component too
}

}  // namespace

std::optional<std::pair<CaseInsensitiveString, CaseInsensitiveString>> readBundleInfo(const URL& url) {
  auto bundle = openBundle(url.path());
  if (!bundle || !bundle->identifier || !bundle->executablePath) return std::nullopt;
  const URL executable = URL::fileURL(*bundle->executablePath);
  // An executable needs a parent folder below the root, so a path such as "/x" (count 2) is
  // refused before its parent's name is checked.
  if (componentCount(executable.path()) < 3) return std::nullopt;
  if (executable.deletingLastPathComponent().lastPathComponent() != "MacOS") return std::nullopt;
  std::string name = executable.lastPathComponent();
  if (auto bundleName = bundle->info.find("CFBundleName"); bundleName != bundle->info.end()) {
    name = bundleName->second;
  }
  return std::make_pair(CaseInsensitiveString(*bundle->identifier), CaseInsensitiveString(name));
}

std::optional<MacAppBundle> MacAppBundle::make(const URL& url) {
  auto info = readBundleInfo(url);
  if (!info) return std::nullopt;
  MacAppBundle bundle(url, info->first);
  bundle._bundleNames.push_back(info->second);
  if (auto shown = displayName(url.path())) bundle._bundleNames.emplace_back(*shown);
  return bundle;
}

void MacAppBundle::collectNestedBundles() {
  // The walk is depth first from Contents. Folders with no extension are entered only when they
  // are nesting folders, and each subfolder of a framework's Versions is entered.
  std::vector<URL> stack{child(_url, "Contents")};
  while (!stack.empty()) {
    URL folder = stack.back();
    stack.pop_back();
    for (const auto& entry : subfolders(folder)) {
      const std::string extension = entry.pathExtension();
      if (extension.empty()) {
        if (isNestingFolderName(entry.lastPathComponent())) stack.push_back(entry);
      } else if (extension == "framework") {
        for (const auto& version : subfolders(child(entry, "Versions"))) stack.push_back(version);
      } else if (isNestedBundleExtension(extension)) {
        // A nested bundle whose info cannot be read adds no identity, but its Contents are still
        // searched.
        if (auto info = readBundleInfo(entry)) {
          _bundleIDs.push_back(info->first);
          _bundleNames.push_back(info->second);
        }
        stack.push_back(child(entry, "Contents"));
      }
    }
  }
}

std::optional<WrappedBundle> WrappedBundle::make(const URL& url, std::shared_ptr<IOSAppUUIDMapper> mapper) {
  if (!mapper) return std::nullopt;
  const std::string applications = platform::Locations::system("/Applications") + "/";
  // The trailing slash makes this a whole-component prefix test, so "/ApplicationsX/..." is
  // refused.
  if (url.path().rfind(applications, 0) != 0) return std::nullopt;
  auto wrapped = openBundle(url.path() + "/WrappedBundle");
  if (!wrapped || !wrapped->identifier) return std::nullopt;
  CaseInsensitiveString uuid = mapper->uuid(*wrapped->identifier);
  return WrappedBundle(url, std::move(uuid), std::move(mapper));
}

void WrappedBundle::collectNestedBundles() {
  // Only the direct subfolders of PlugIns are read, without recursion, and they add identities but
  // no names.
  for (const auto& plugin : subfolders(URL::fileURL(_url.path() + "/WrappedBundle/PlugIns", true))) {
    auto bundle = openBundle(plugin.path());
    if (bundle && bundle->identifier) _bundleIDs.push_back(_uuidMapper->uuid(*bundle->identifier));
  }
}

}  // namespace tw
