// The privileged helper tool. Modes:
//   serve [--root DIR]                  serve the library's requests (as root)
//   install [--root DIR] [--client-uid N]  install this tool, record the client, start it
//   uninstall [--root DIR]              stop the service and remove the tool
//   --version
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/helper/helper_installer.h"
#include "core/helper/helper_protocol.h"
#include "helper/helper_server.h"
#include "helper/install_mode.h"
#include "platform/dispatch.h"
#include "platform/locations.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: %s serve|install|uninstall [--root DIR] [--client-uid N]\n"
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

// Deep trees are removed through one open folder per level.
void raiseDescriptorLimit() {
  rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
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
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (option == "--client-uid" && i + 1 < argc) {
      if (!parseUid(argv[++i], clientUid)) return usage();
    } else {
      return usage();
    }
  }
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
    return tw::helper::runServer(options);
  }
  if (mode == tw::helperinstaller::kInstallMode) {
    // Under pkexec the invoking user is known for certain; it wins over the argument.
    if (const char* pkexecUid = std::getenv("PKEXEC_UID")) parseUid(pkexecUid, clientUid);
    return tw::helper::installTool(clientUid);
  }
  if (mode == tw::helperinstaller::kUninstallMode) return tw::helper::uninstallTool();
  return usage();
}
