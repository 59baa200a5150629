/*
 * Finds a shipped data file by name and type by checking an ordered list of candidate folders and
 * returning the first that holds a regular file of that name. The list is built once per process
 * from the build-time folder macros and from install folders found relative to the loaded module
 * and the program. Whether this code was loaded from inside the build folder decides which group
 * is searched first. resourceData reads the file that resourcePath finds and returns its bytes.
 */
#include "core/foundation/resources.h"

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

// The build writes its folders and the install folders into these headers.
#include "tw_install_dirs.h"
#include "tw_source_dir.h"
#if __has_include("tw_resource_dirs.h")
#include "tw_resource_dirs.h"
#endif

namespace tw {
namespace {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts, while a folder of that name
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
  // "/usr/lib/x.so" gives "/usr/lib"; a path without a slash, or one whose only slash is the first
  // character, gives an empty string, which callers treat as having no folder.
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Gives an empty string when the path cannot be resolved, for example a missing file.
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string programPath() { return realPath("/proc/self/exe"); }

// The file this code was loaded from: the shared library when it is one, else the program.
std::string modulePath() {
  struct Search {
    std::uintptr_t address;
    std::string name;
    bool found = false;
  } search{reinterpret_cast<std::uintptr_t>(&modulePath), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          // Only loadable segments are compared, against the half-open range [start, start +
          // p_memsz); returning 1 stops dl_iterate_phdr early.
          if (segment.p_type == PT_LOAD && search->address >= start && search->address < start + segment.p_memsz) {
            search->name = info->dlpi_name ? info->dlpi_name : "";
            search->found = true;
            return 1;
          }
        }
        return 0;
      },
      &search);
  // The program itself has no name in the list.
  if (!search.found || search.name.empty()) return programPath();
  return realPath(search.name);
}

bool isInside(const std::string& path, const std::string& folder) {
  // The slash check keeps "/build" from claiming "/build2/x". An empty folder, such as a build
  // folder that no longer resolves, never matches.
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// A build's own programs read the build's documents; an installed library or program
// reads the installed ones (where it was installed, or where that install was moved).
std::vector<std::string> searchFolders() {
  std::vector<std::string> buildFolders;
#ifdef TW_GENERATED_RESOURCES_DIR
  buildFolders.emplace_back(TW_GENERATED_RESOURCES_DIR);
#endif
#ifdef TW_SOURCE_DIR
  buildFolders.emplace_back(std::string(TW_SOURCE_DIR) + "/resources");
#endif
  std::string module = modulePath();
  std::string moduleFolder = folderOf(module);
  std::vector<std::string> installFolders{TW_INSTALL_DATADIR};
  if (!moduleFolder.empty()) {
    installFolders.push_back(moduleFolder + "/" + TW_BINDIR_TO_DATADIR);
    installFolders.push_back(moduleFolder + "/" + TW_LIBDIR_TO_DATADIR);
  }
  if (std::string program = folderOf(programPath()); !program.empty()) installFolders.push_back(program + "/resources");

  bool inBuild = false;
#ifdef TW_BUILD_DIR
  inBuild = isInside(module, realPath(TW_BUILD_DIR));
#endif
  // The module's own group comes first and the other group is appended, so both stay available as
  // a fallback.
  std::vector<std::string> folders = inBuild ? buildFolders : installFolders;
  const auto& rest = inBuild ? installFolders : buildFolders;
  folders.insert(folders.end(), rest.begin(), rest.end());
  return folders;
}

}  // namespace

std::optional<std::string> resourcePath(std::string_view name, std::string_view type) {
  // Any slash is refused, so a name or type cannot reach into subfolders or outside the search
  // folders.
  if (name.empty() || name.find('/') != std::string_view::npos || type.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string fileName(name);
  // ("rules", "json") looks for "rules.json"; an empty type looks for "rules" with no dot.
  if (!type.empty()) fileName += "." + std::string(type);
  // The list is computed on the first call only, with thread-safe static initialisation. Folders
  // that appear or move after that are not picked up.
  static const std::vector<std::string> folders = searchFolders();
  for (const auto& folder : folders) {
    std::string path = folder + "/" + fileName;
    if (isRegularFile(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> resourceData(std::string_view name, std::string_view type) {
  auto path = resourcePath(name, type);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file sets eof and fail but not bad, so only a real read error rejects the
  // data.
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace tw
