/*
 * Finds Flatpak installations and their active deployments by reading folders, links and key files
 * directly. flatpakInstallations lists the installation roots in order: the system one, then those
 * named in the sorted .conf files, then the user's. flatpakDeployments walks KIND/ID/ARCH/BRANCH
 * under one root and keeps a branch only when its active link names an existing commit folder.
 * flatpakInstalledSize reads the size stored in a deployment's deploy record.
 */
#include "platform/linux/flatpak_installations.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/regular_file.h"

namespace tw::platform {
namespace {

// The record is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaximumDeployRecordSize = 1u << 20;

// Returns the names of direct subfolders, sorted. Hidden entries are skipped, and because lstat is
// used, links to folders are not counted. An unreadable path gives an empty list.
std::vector<std::string> subfolders(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.empty() || name.front() == '.') continue;
    struct stat st {};
    if (::lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Unlike subfolders, this follows links.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FlatpakDeployment::ref() const {
  return std::string(runtime ? "runtime/" : "app/") + id + "/" + arch + "/" + branch;
}

std::vector<FlatpakInstallation> flatpakInstallations(const SystemTree& tree, const std::string& home,
                                                      bool homeFromEnvironment) {
  std::vector<FlatpakInstallation> installations;
  // The system installation is listed even when it does not exist; its walks then find no
  // subfolders.
  installations.push_back({tree.hostPath("/var/lib/flatpak"), false});
  // Further system installations are configured as [Installation "name"] groups with a Path.
  if (auto folder = tree.resolveSystemPath("/etc/flatpak/installations.d")) {
    if (DIR* dir = ::opendir(folder->c_str())) {
      std::vector<std::string> files;
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only names longer than ".conf" and ending in it are read. They are sorted afterwards so
        // the installations come out in a stable order.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) files.push_back(*folder + "/" + name);
      }
      ::closedir(dir);
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        auto text = readRegularFile(file, kMaximumDeployRecordSize);
        if (!text) continue;
        GKeyFile* keys = g_key_file_new();
        if (g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
          gchar** groups = g_key_file_get_groups(keys, nullptr);
          for (gchar** group = groups; group && *group; ++group) {
            // Groups are named like [Installation "extra"]; all other groups are skipped.
            if (std::string_view(*group).rfind("Installation ", 0) != 0) continue;
            gchar* path = g_key_file_get_string(keys, *group, "Path", nullptr);
            // Only absolute paths are taken, and each is mapped through the tree to a host path.
            if (path && path[0] == '/') installations.push_back({tree.hostPath(path), false});
            g_free(path);
          }
          g_strfreev(groups);
        }
        g_key_file_free(keys);
      }
    }
  }
  std::string data = home + "/.local/share";
  // The environment variable describes only the running user on the live system, so it is
  // consulted only then, and only when it holds an absolute path.
  if (homeFromEnvironment && tree.isLive()) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') data = xdg;
  }
  installations.push_back({data + "/flatpak", true});
  return installations;
}

std::vector<FlatpakDeployment> flatpakDeployments(const SystemTree& tree, const FlatpakInstallation& installation) {
  std::vector<FlatpakDeployment> deployments;
  for (bool runtime : {false, true}) {
    const std::string kindFolder = installation.path + (runtime ? "/runtime" : "/app");
    for (const auto& id : subfolders(kindFolder)) {
      const std::string idFolder = kindFolder + "/" + id;
      std::string currentTarget;
      // Without a current link, no deployment of this id is marked current.
      if (auto target = tree.linkTarget(idFolder + "/current")) currentTarget = *target;
      for (const auto& arch : subfolders(idFolder)) {
        for (const auto& branch : subfolders(idFolder + "/" + arch)) {
          const std::string branchFolder = idFolder + "/" + arch + "/" + branch;
          auto active = tree.linkTarget(branchFolder + "/active");
          if (!active) continue;
          // The commit is the last component of the active link's target: active → "abc123" gives
          // commit abc123 and the folder BRANCH/abc123.
          const std::string commit(baseName(*active));
          const std::string deployed = branchFolder + "/" + commit;
          if (commit.empty() || !isFolder(deployed)) continue;
          FlatpakDeployment deployment{id, arch, branch, commit, deployed, installation.user, runtime, false};
          deployment.current = !currentTarget.empty() &&
                               (currentTarget == branchFolder || baseName(currentTarget) == branch);
          deployments.push_back(std::move(deployment));
        }
      }
    }
  }
  return deployments;
}

std::vector<std::string> flatpakApplicationFolders(const FlatpakInstallation& installation) {
  return subfolders(installation.path + "/app");
}

std::optional<std::int64_t> flatpakInstalledSize(const std::string& deploymentPath) {
  auto data = readRegularFile(deploymentPath + "/deploy", kMaximumDeployRecordSize);
  if (!data || data->empty()) return std::nullopt;
  // (origin, commit, subpaths, installed size, metadata), as flatpak writes it.
  GBytes* bytes = g_bytes_new(data->data(), data->size());
  // Passing FALSE marks the bytes as not trusted, so GLib checks them against the type on access.
  // Child 3, the "t", is the installed size.
  GVariant* record = g_variant_new_from_bytes(G_VARIANT_TYPE("(ssasta{sv})"), bytes, FALSE);
  g_bytes_unref(bytes);
  // Takes ownership of the floating reference, so the single unref below frees the record.
  g_variant_ref_sink(record);
  std::optional<std::int64_t> size;
  guint64 value = 0;
  g_variant_get_child(record, 3, "t", &value);
  // Zero is treated as no recorded size, and values beyond the int64 range are dropped.
  if (value > 0 && value < static_cast<guint64>(INT64_MAX)) size = static_cast<std::int64_t>(value);
  g_variant_unref(record);
  return size;
}

}  // namespace tw::platform
