// How an application of a Linux system is removed through what installed it: apt-get
// for a Debian package (through pkexec unless we are root), flatpak uninstall for each
// of its installations, snap remove; an AppImage and an entry no manager owns are files,
// which the caller's deletion job removes. Every command is an argument vector with the
// program's absolute path; nothing goes through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_applications.h"

namespace tw::platform {

struct PackageRemoval {
  // The commands to run, in order.
  std::vector<std::vector<std::string>> commands;
  // Files of the application's bundle that go through the deletion job.
  std::vector<std::string> paths;
  // Why the application must not be removed this way; nothing is to be run then.
  std::optional<std::string> refusal;
};

// The removal of `application`; `asRoot` when the commands will run as root (no pkexec).
PackageRemoval packageRemoval(const LinuxSystem& system, const LinuxApplication& application, bool asRoot);

// Runs the removal's commands one after the other, each with its argument vector, its
// output on standard error (a report on standard output stays clean) and standard
// input on /dev/null; stops at the first that fails. None when all of them succeeded,
// else what failed.
std::optional<std::string> runPackageRemoval(const PackageRemoval& removal);

// `argv` as one line a person can read and paste: each word quoted for a POSIX shell
// when it needs it.
std::string commandLine(const std::vector<std::string>& argv);

// True for a valid Debian package name, flatpak ref component or snap name: the
// checks a name passes before it becomes an argument.
bool isValidPackageName(std::string_view name);
bool isValidFlatpakRef(std::string_view ref);
bool isValidSnapName(std::string_view name);

}  // namespace tw::platform
