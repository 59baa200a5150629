// The privileged helper tool. Modes:
//   serve [--root DIR]                  serve the library's requests (as root)
//   install [--root DIR] [--client-uid N] [--client-program PATH]...
//                                       install this tool, record the client, start it
//   uninstall [--root DIR]              stop the service and remove the tool
//   --version
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/helper/helper_installer.h"
#include "core/helper/helper_protocol.h"
#include "helper/helper_server.h"
#include "helper/install_mode.h"
#include "helper/root_commands.h"
#include "helper/script_runner.h"
#include "helper/trusted_path.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: %s serve|install|uninstall [--root DIR] [--client-uid N] [--client-program PATH]...\n"
               "       %s --version\n",
               tw::HelperTool::kLabel, tw::HelperTool::kLabel);
  return 2;
}

bool parseUid(const char* text, uid_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == text || value > 0xFFFFFFFEul) return false;
  out = static_cast<uid_t>(value);
  return true;
}

// Deep trees are walked with several folders open at once.
void raiseDescriptorLimit() {
  rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// As root, a prepared root decides where the tool, its socket and its records go:
// only a tree no other user can change qualifies.
bool rootIsSafe(const std::string& root) {
  if (root == "/" || geteuid() != 0) return true;
  struct stat st {};
  std::string why;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = root + ": not a folder";
  } else if (tw::helper::isRootControlled(root, &why)) {
    return true;
  }
  std::fprintf(stderr, "%s: refusing --root %s: %s\n", tw::HelperTool::kLabel, root.c_str(), why.c_str());
  std::printf("refusing --root: %s\n", why.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string mode = argv[1];
  if (mode == "--version") {
    std::printf("%s %s\n", tw::HelperTool::kLabel, TW_HELPER_VERSION);
    return 0;
  }
  std::string root = "/";
  uid_t clientUid = getuid();
  std::vector<std::string> clientPrograms;
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (option == "--client-uid" && i + 1 < argc) {
      if (!parseUid(argv[++i], clientUid)) return usage();
    } else if (option == "--client-program" && i + 1 < argc) {
      clientPrograms.push_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (mode != tw::helperinstaller::kServeMode && mode != tw::helperinstaller::kInstallMode &&
      mode != tw::helperinstaller::kUninstallMode) {
    return usage();
  }
  // Under pkexec the invoking user is known for certain; it wins over the argument.
  if (const char* pkexecUid = std::getenv("PKEXEC_UID")) parseUid(pkexecUid, clientUid);
  // Nothing of the caller's environment or file-creation mask carries over.
  umask(022);
  tw::helper::useFixedEnvironment();
  if (!rootIsSafe(root)) return 1;
  tw::platform::Locations::setRoot(root);

  if (mode == tw::helperinstaller::kServeMode) {
    if (geteuid() != 0) {
      std::fprintf(stderr, "%s: the helper serves as root only\n", tw::HelperTool::kLabel);
      return 1;
    }
    raiseDescriptorLimit();
    if (chdir("/") != 0) return 1;  // hold no folder busy
    tw::helper::ServerOptions options;
    options.socketPath = tw::HelperTool::socketPath();
    options.pidFilePath = tw::HelperTool::pidFilePath();
    options.authorizedClientsPath = tw::HelperTool::authorizedClientsPath();
    options.authorizedProgramsPath = tw::HelperTool::authorizedProgramsPath();
    options.checkProgramFolders = tw::platform::Locations::isLiveRoot();
    options.catalogues = tw::helper::rootCommandCatalogues();
    return tw::helper::runServer(options);
  }
  if (mode == tw::helperinstaller::kInstallMode) return tw::helper::installTool(clientUid, clientPrograms);
  return tw::helper::uninstallTool();
}
