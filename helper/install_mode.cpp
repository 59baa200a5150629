#include "helper/install_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/helper/helper_installer.h"
#include "core/helper/helper_protocol.h"
#include "core/helper/helper_socket.h"
#include "helper/helper_server.h"
#include "helper/service_registration.h"
#include "helper/trusted_path.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "tw_install_dirs.h"

namespace tw::helper {
namespace {

namespace fs = std::filesystem;

// Errors go to standard output: the installer shows them as the reason of a failure.
int failure(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

bool makeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes `data` to `path` atomically with `mode`, owned by root.
bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fchmod(fd, mode) == 0 &&
            fchown(fd, 0, 0) == 0 && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The process recorded in the pid file, when it is this tool.
pid_t runningHelper() {
  std::string text;
  if (!readFile(HelperTool::pidFilePath(), text)) return 0;
  pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
  if (pid <= 1) return 0;
  char exe[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return 0;
  std::string path(exe, static_cast<std::size_t>(n));
  const std::string label = HelperTool::kLabel;
  // The installed file may have been replaced meanwhile: the kernel then adds " (deleted)".
  if (path.find("/" + label) == std::string::npos) return 0;
  return pid;
}

// True while `pid` runs; a zombie nobody has reaped yet counts as gone.
bool isRunning(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::string stat;
  if (!readFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

void stopRunningHelper() {
  pid_t pid = runningHelper();
  if (pid == 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 60 && isRunning(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (isRunning(pid)) kill(pid, SIGKILL);
}

bool waitUntilServing() {
  for (int i = 0; i < 100; ++i) {
    // The pid file is written once the recorded users have access to the socket.
    int fd = helpersocket::connectTo(HelperTool::socketPath());
    if (fd >= 0) close(fd);
    if (fd >= 0 && access(HelperTool::pidFilePath().c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The uninstall catalogue shipped with the running tool: where the build writes it
// beside the build's helper folder, or where an installation puts it. It must belong
// to root or to the tool's own owner and be writable by nobody else, like the tool
// whose installation was authorised.
std::string shippedCatalogue(const std::string& tool) {
  struct stat toolSt {};
  if (stat(tool.c_str(), &toolSt) != 0) return {};
  for (const std::string& candidate :
       {parentOf(parentOf(tool)) + "/generated/resources/scripts.txt", std::string(TW_INSTALL_DATADIR) + "/scripts.txt"}) {
    struct stat st {};
    if (lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == toolSt.st_uid) &&
        (st.st_mode & 022) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

int installTool(uid_t clientUid, const std::vector<std::string>& clientPrograms) {
  if (geteuid() != 0) return failure("the helper tool must be installed as root");
  umask(022);
  bool live = platform::Locations::isLiveRoot();
  // Root is served whatever it runs: only another user's client programs are recorded.
  std::vector<std::string> programsToRecord = clientUid != 0 ? clientPrograms : std::vector<std::string>{};
  for (const auto& program : programsToRecord) {
    struct stat st {};
    std::string why;
    if (program.empty() || program.front() != '/' || program.find('\n') != std::string::npos ||
        stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return failure("the client program " + program + " is not a file");
    }
    if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
      return failure("the client program " + program + " must be owned by root and writable by nobody else");
    }
    if (live && !isRootControlled(program, &why)) return failure("the client program is not safe to trust: " + why);
  }
  std::string source = platform::currentExecutablePath();
  std::string installed = HelperTool::installedPath();
  std::string clientsPath = HelperTool::authorizedClientsPath();
  std::string programsPath = HelperTool::authorizedProgramsPath();
  if (source.empty()) return failure("cannot find the running helper tool");
  for (const std::string& folder : {parentOf(installed), parentOf(clientsPath), parentOf(HelperTool::socketPath()),
                                    parentOf(HelperTool::logPath())}) {
    if (!makeFolder(folder)) return failure("cannot create " + folder);
    // Root runs the tool and trusts the records: nobody else may be able to swap them.
    std::string why;
    if (!isRootControlled(folder, &why)) return failure("refusing to install: " + why);
  }

  ServiceManager services;
  if (live) unregisterService(services);  // stops a helper the service manager runs
  stopRunningHelper();
  if (!sameFile(source, installed)) {
    std::string data;
    if (!readFile(source, data)) return failure("cannot read " + source);
    if (!writeFileAtomically(installed, data, 0755)) return failure("cannot write " + installed + ": " + std::strerror(errno));
  }

  if (clientUid != 0) {
    auto clients = readAuthorizedClients(clientsPath);
    if (std::find(clients.begin(), clients.end(), clientUid) == clients.end()) clients.push_back(clientUid);
    std::string text;
    for (uid_t uid : clients) text += std::to_string(uid) + "\n";
    if (!writeFileAtomically(clientsPath, text, 0644)) return failure("cannot record the authorised client in " + clientsPath);
  }
  if (!programsToRecord.empty()) {
    auto programs = readAuthorizedPrograms(programsPath);
    for (const auto& program : programsToRecord) {
      if (std::find(programs.begin(), programs.end(), program) == programs.end()) programs.push_back(program);
    }
    std::string text;
    for (const auto& program : programs) text += program + "\n";
    if (!writeFileAtomically(programsPath, text, 0644)) return failure("cannot record the client program in " + programsPath);
  }

  // The helper runs only root commands of the catalogue shipped with it: a copy is
  // recorded beside the other records, or an older copy removed.
  std::string catalogue = shippedCatalogue(source);
  std::string catalogueData;
  if (!catalogue.empty() && readFile(catalogue, catalogueData)) {
    if (!writeFileAtomically(HelperTool::recordedCataloguePath(), catalogueData, 0644)) {
      return failure("cannot record the uninstall catalogue in " + HelperTool::recordedCataloguePath());
    }
  } else {
    unlink(HelperTool::recordedCataloguePath().c_str());
  }

  std::string error;
  if (live) {
    // Started at boot from now on; the service manager starts it now as well.
    if (!registerService(services, installed, &error)) return failure("cannot register the helper service: " + error);
  }
  if (!live || !services.running()) {
    if (!platform::spawnDetached(installed, {helperinstaller::kServeMode, "--root", platform::Locations::root()},
                                 HelperTool::logPath(), &error)) {
      return failure("cannot start the helper tool: " + error);
    }
  }
  if (!waitUntilServing()) {
    return failure("the helper tool did not start serving; see " +
                   (live && services.running() ? std::string("its journal") : HelperTool::logPath()));
  }
  return 0;
}

int uninstallTool() {
  if (geteuid() != 0) return failure("the helper tool must be removed as root");
  if (platform::Locations::isLiveRoot()) unregisterService(ServiceManager{});
  stopRunningHelper();
  std::error_code ec;
  fs::remove(HelperTool::installedPath(), ec);
  fs::remove(parentOf(HelperTool::installedPath()), ec);  // only when empty
  fs::remove(HelperTool::authorizedClientsPath(), ec);
  fs::remove(HelperTool::authorizedProgramsPath(), ec);
  fs::remove(HelperTool::recordedCataloguePath(), ec);
  fs::remove(parentOf(HelperTool::authorizedClientsPath()), ec);
  struct stat st {};
  std::string socket = HelperTool::socketPath();
  if (lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socket.c_str());
  fs::remove(HelperTool::pidFilePath(), ec);
  return 0;
}

}  // namespace tw::helper
