#include "helper/service_registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/helper/helper_protocol.h"
#include "helper/log.h"
#include "platform/locations.h"
#include "platform/process.h"

namespace tw::helper {
namespace {

std::string unitName() { return std::string(HelperTool::kLabel) + ".service"; }

std::string systemctlOf(const ServiceManager& manager) {
  return manager.systemctl.empty() ? platform::SystemPrograms::path("systemctl") : manager.systemctl;
}

bool systemctl(const ServiceManager& manager, const std::vector<std::string>& args, std::string* error = nullptr) {
  platform::ProcessOptions options;
  options.captureErrors = true;
  auto result = platform::runProcess(systemctlOf(manager), args, options);
  if (!result.succeeded() && error) *error = result.launched ? result.output : result.error;
  return result.succeeded();
}

}  // namespace

bool ServiceManager::running() const {
  if (systemdRunning >= 0) return systemdRunning == 1;
  struct stat st {};
  return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ServiceManager::unitPath() const { return unitFolder + "/" + unitName(); }

std::string serviceUnitText(const std::string& installedTool) {
  return "[Unit]\n"
         "Description=Tidewell privileged helper\n"
         "After=local-fs.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + installedTool + " serve\n"
         "Restart=on-failure\n"
         "UMask=0022\n"
         "Environment=LANG=C.UTF-8\n"
         // A stop lets a deletion finish the file it is shredding.
         "TimeoutStopSec=300\n"
         // Uninstall scripts it launched finish on their own when it stops.
         "KillMode=process\n"
         // What a root remover never needs: kernel tunables and logs, control groups,
         // the host name, loading modules, setting the clock, rebooting, swap and raw
         // devices stay out of its reach (and its scripts'); a call refused by the filter
         // fails with EPERM instead of ending the process. Module loading and the clock go by
         // capability rather than ProtectKernelModules= and ProtectClock=: the first
         // hides /usr/lib/modules, which the helper must still measure and may remove
         // from, the second limits every device it or a script opens. It removes
         // anywhere else (/usr, /etc, /home, /tmp), reads its clients' /proc entries
         // and runs the catalogue's commands, so no file-system view is narrowed and no
         // namespace, JIT or architecture limit is set.
         "ProtectKernelTunables=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectHostname=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "NoNewPrivileges=yes\n"
         "RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_INET AF_INET6\n"
         "CapabilityBoundingSet=~CAP_SYS_MODULE CAP_SYS_TIME CAP_WAKE_ALARM CAP_SYS_BOOT CAP_SYS_RAWIO CAP_MKNOD\n"
         "SystemCallFilter=~@clock @cpu-emulation @module @obsolete @raw-io @reboot @swap\n"
         "SystemCallErrorNumber=EPERM\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool registerService(const ServiceManager& manager, const std::string& installedTool, std::string* error) {
  std::string path = manager.unitPath();
  std::string temp = path + ".new";
  std::string text = serviceUnitText(installedTool);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(fd, 0644) == 0 && fchown(fd, 0, 0) == 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  if (!manager.running()) {
    // No service manager runs (a container, a chroot): enable for the next boot only.
    systemctl(manager, {"enable", unitName()});
    return true;
  }
  if (!systemctl(manager, {"daemon-reload"}, error)) return false;
  if (!systemctl(manager, {"enable", unitName()}, error)) return false;
  // restart: an update replaces a running helper with the new program.
  return systemctl(manager, {"restart", unitName()}, error);
}

bool unregisterService(const ServiceManager& manager) {
  if (!isServiceRegistered(manager)) return true;
  if (manager.running()) {
    systemctl(manager, {"disable", "--now", unitName()});
  } else {
    systemctl(manager, {"disable", unitName()});
  }
  unlink(manager.unitPath().c_str());
  if (manager.running()) systemctl(manager, {"daemon-reload"});
  return !isServiceRegistered(manager);
}

bool isServiceRegistered(const ServiceManager& manager) {
  struct stat st {};
  return lstat(manager.unitPath().c_str(), &st) == 0;
}

}  // namespace tw::helper
