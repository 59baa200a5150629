#include "platform/linux/flatpak_runtimes.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <optional>
#include <set>

#include "platform/regular_file.h"

namespace tw::platform {
namespace {

// A deployment's metadata is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaximumMetadataSize = 1u << 20;

// One deployed application or runtime, and what its metadata says.
struct Deployment {
  std::string id, arch, branch;
  std::string folder;  // installation/KIND/ID/ARCH/BRANCH
  bool user = false;
  bool runtime = false;
  bool readable = false;
  std::vector<std::string> uses;          // refs ID/ARCH/BRANCH of its runtime and SDK
  std::optional<std::string> extensionOf;  // ID/ARCH/BRANCH it extends
  std::vector<std::pair<std::string, std::vector<std::string>>> points;  // extension point, its versions

  std::string ref() const { return id + "/" + arch + "/" + branch; }
};

std::optional<std::string> activeCommit(const std::string& branchFolder) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink((branchFolder + "/active").c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string commit(target, static_cast<std::size_t>(n));
  if (commit.find('/') != std::string::npos || commit == "." || commit == "..") return std::nullopt;
  return commit;
}

std::string stringValue(GKeyFile* file, const char* group, const char* key) {
  gchar* value = g_key_file_get_string(file, group, key, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

std::vector<std::string> pieces(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// "runtime/ID/ARCH/BRANCH" or "app/..." as ID/ARCH/BRANCH.
std::optional<std::string> refWithoutKind(const std::string& ref) {
  const auto parts = pieces(ref, '/');
  if (parts.size() != 4) return std::nullopt;
  return parts[1] + "/" + parts[2] + "/" + parts[3];
}

// Read as a regular file opened without blocking: other users' installations are
// read too, and a FIFO planted as metadata must not hold the scan up.
void readMetadata(Deployment& deployment, const std::string& path) {
  const auto text = readRegularFile(path, kMaximumMetadataSize);
  if (!text) return;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
    deployment.readable = true;
    const char* main = deployment.runtime ? "Runtime" : "Application";
    for (const char* key : {"runtime", "sdk"}) {
      const std::string ref = stringValue(file, main, key);
      if (pieces(ref, '/').size() == 3) deployment.uses.push_back(ref);
    }
    if (g_key_file_has_group(file, "ExtensionOf")) deployment.extensionOf = refWithoutKind(stringValue(file, "ExtensionOf", "ref"));
    gsize count = 0;
    gchar** groups = g_key_file_get_groups(file, &count);
    for (gsize i = 0; i < count; ++i) {
      const std::string group = groups[i];
      if (group.rfind("Extension ", 0) != 0) continue;
      std::vector<std::string> versions = pieces(stringValue(file, groups[i], "versions"), ';');
      if (const std::string version = stringValue(file, groups[i], "version"); !version.empty()) versions.push_back(version);
      if (versions.empty()) versions.push_back(deployment.branch);
      deployment.points.emplace_back(group.substr(10), std::move(versions));
    }
    g_strfreev(groups);
  }
  g_key_file_free(file);
}

// Whether a folder is there to read: yes, no (it does not exist), or unknown (a folder
// on the way may not be searched).
enum class Presence { present, absent, unknown };
Presence presenceOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Presence::present : Presence::absent;
  return errno == ENOENT || errno == ENOTDIR ? Presence::absent : Presence::unknown;
}

// Every active deployment of an installation; false when it is there but cannot be read.
bool readInstallation(const std::string& installation, bool user, const ListFolder& list,
                      std::vector<Deployment>& out) {
  const Presence presence = presenceOf(installation);
  if (presence != Presence::present) return presence == Presence::absent;
  for (const char* kind : {"app", "runtime"}) {
    const std::string base = installation + "/" + kind;
    if (presenceOf(base) == Presence::unknown) return false;
    auto ids = list(base);
    if (!ids) continue;
    for (const auto& id : *ids) {
      if (id.kind != ListedEntry::Kind::folder) continue;
      auto arches = list(base + "/" + id.name);
      if (!arches) continue;
      for (const auto& arch : *arches) {
        if (arch.kind != ListedEntry::Kind::folder) continue;
        auto branches = list(base + "/" + id.name + "/" + arch.name);
        if (!branches) continue;
        for (const auto& branch : *branches) {
          if (branch.kind != ListedEntry::Kind::folder) continue;
          Deployment d;
          d.id = id.name;
          d.arch = arch.name;
          d.branch = branch.name;
          d.folder = base + "/" + id.name + "/" + arch.name + "/" + branch.name;
          d.user = user;
          d.runtime = std::string(kind) == "runtime";
          auto commit = activeCommit(d.folder);
          if (!commit) continue;  // not deployed
          readMetadata(d, d.folder + "/" + *commit + "/metadata");
          out.push_back(std::move(d));
        }
      }
    }
  }
  return true;
}

// The applications of other users' own installations, which may use the system's
// runtimes; false when a home cannot be read to tell.
bool readOtherUsers(const LinuxPlaces& places, const ListFolder& list, std::vector<Deployment>& out) {
  std::vector<std::string> homes{places.system("/root")};
  if (auto entries = list(places.system("/home"))) {
    for (const auto& entry : *entries) {
      if (entry.kind == ListedEntry::Kind::folder) homes.push_back(places.system("/home/" + entry.name));
    }
  }
  for (const auto& home : homes) {
    if (home == places.home) continue;
    if (!readInstallation(home + "/.local/share/flatpak", true, list, out)) return false;
  }
  return true;
}

}  // namespace

std::vector<JunkCandidate> unusedFlatpakRuntimes(const LinuxPlaces& places, const ListFolder& list) {
  std::vector<Deployment> deployments, others;
  if (!readInstallation(places.system("/var/lib/flatpak"), false, list, deployments)) return {};
  if (!readInstallation(places.data + "/flatpak", true, list, deployments)) return {};
  const bool othersKnown = readOtherUsers(places, list, others);
  // An application whose metadata cannot be read may use any runtime it can reach: a
  // system or another user's application any of the system's, one of the user's own
  // any at all.
  bool systemKnown = othersKnown, userKnown = true;
  for (const auto* group : {&deployments, &others}) {
    for (const auto& d : *group) {
      if (d.runtime || d.readable) continue;
      systemKnown = false;
      if (group == &deployments && d.user) userKnown = false;
    }
  }

  // What is in use: the applications' runtimes and SDKs, then, until nothing changes,
  // whatever extends or fills an extension point of something in use.
  std::set<std::string> used;
  std::vector<const Deployment*> inUse;
  for (const auto* group : {&deployments, &others}) {
    for (const auto& d : *group) {
      if (d.runtime) continue;
      inUse.push_back(&d);
      used.insert("app:" + d.ref());
      for (const auto& ref : d.uses) used.insert(ref);
    }
  }
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& d : deployments) {
      if (!d.runtime || used.count(d.ref())) continue;
      bool needed = !d.readable;  // unknown: in use
      if (d.extensionOf && (used.count(*d.extensionOf) || used.count("app:" + *d.extensionOf))) needed = true;
      if (!d.extensionOf && d.readable) {
        // Filling an extension point of something in use.
        for (const auto& holder : deployments) {
          const bool holderUsed = holder.runtime ? used.count(holder.ref()) > 0 : true;
          if (!holderUsed) continue;
          for (const auto& [point, versions] : holder.points) {
            const bool named = d.id == point || d.id.rfind(point + ".", 0) == 0;
            if (named && std::find(versions.begin(), versions.end(), d.branch) != versions.end()) needed = true;
          }
        }
      }
      if (needed) {
        used.insert(d.ref());
        for (const auto& ref : d.uses) used.insert(ref);
        grew = true;
      }
    }
  }

  std::vector<JunkCandidate> found;
  for (const auto& d : deployments) {
    if (!d.runtime || used.count(d.ref())) continue;
    if (!d.readable) continue;
    if (!(d.user ? userKnown : systemKnown)) continue;  // an application not read, or another user's, may use it
    found.push_back({d.folder,
                     {"flatpak", "uninstall", d.user ? "--user" : "--system", "--noninteractive", "runtime/" + d.ref()},
                     std::nullopt, d.id, !d.user, true});
  }
  return found;
}

}  // namespace tw::platform
