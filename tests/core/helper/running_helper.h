// Test support: the real helper tool serving a temporary file-system root. The tool
// is "installed" there (a copy, so no installation is needed) and started as a child
// process whose log goes to a file under the root. The recorded clients are the
// given users, connecting through this test program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/helper/helper_protocol.h"
#include "core/helper/helper_socket.h"
#include "core/helper/helper_tool_info.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::test {

inline const char* helperToolPath() { return TW_HELPER_TOOL_PATH; }

inline void writeRecord(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  chmod(path.c_str(), 0644);
}

// Points the library at `root` and installs a copy of the built tool there.
// `programs` defaults to this test program.
inline void installHelperCopy(const std::string& root, const std::vector<uid_t>& clients = {},
                              std::optional<std::vector<std::string>> programs = std::nullopt) {
  namespace fs = std::filesystem;
  platform::Locations::setRoot(root);
  helpertool::setShippedToolPath(std::string(helperToolPath()));
  std::string installed = HelperTool::installedPath();
  fs::create_directories(fs::path(installed).parent_path());
  fs::copy_file(helperToolPath(), installed, fs::copy_options::overwrite_existing);
  if (!clients.empty()) {
    std::string text;
    for (uid_t uid : clients) text += std::to_string(uid) + "\n";
    writeRecord(HelperTool::authorizedClientsPath(), text);
    std::string list;
    for (const auto& p : programs.value_or(std::vector<std::string>{platform::currentExecutablePath()})) list += p + "\n";
    writeRecord(HelperTool::authorizedProgramsPath(), list);
  }
}

class RunningHelper {
 public:
  explicit RunningHelper(const std::string& root, const std::vector<uid_t>& clients = {},
                         std::optional<std::vector<std::string>> programs = std::nullopt)
      : _root(root) {
    installHelperCopy(root, clients, std::move(programs));
    _logPath = root + "/helper.log";
    std::string tool = helperToolPath();
    _pid = fork();
    if (_pid == 0) {
      int fd = open(_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) dup2(fd, STDERR_FILENO);
      execl(tool.c_str(), tool.c_str(), "serve", "--root", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250; ++i) {
      // Serving once it answers and has written its pid file (after the access list).
      int fd = helpersocket::connectTo(HelperTool::socketPath());
      if (fd >= 0) close(fd);
      if (fd >= 0 && access(HelperTool::pidFilePath().c_str(), F_OK) == 0) break;
      if (waitpid(_pid, &_status, WNOHANG) == _pid) {
        _pid = -1;  // it refused to start
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~RunningHelper() { stop(SIGTERM); }

  void kill() { stop(SIGKILL); }
  // Sends SIGTERM and waits; the exit status as waitpid reports it.
  int terminate() {
    stop(SIGTERM);
    return _status;
  }
  bool running() const { return _pid > 0; }
  int status() const { return _status; }
  pid_t pid() const { return _pid; }
  std::string log() const {
    std::ifstream in(_logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void stop(int signal) {
    if (_pid <= 0) return;
    ::kill(_pid, signal);
    waitpid(_pid, &_status, 0);
    _pid = -1;
  }
  std::string _root;
  std::string _logPath;
  pid_t _pid = -1;
  int _status = -1;
};

}  // namespace tw::test
