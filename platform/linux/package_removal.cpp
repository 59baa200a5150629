/*
 * Turns a LinuxApplication into a PackageRemoval and runs it. packageRemoval chooses by manager:
 * one apt-get or snap command wrapped by privileged, one flatpak uninstall per bundle, or the
 * bundle's files for the caller to delete. When a check fails it fills refusal instead. Names pass
 * the isValid checks before they become arguments. runPackageRemoval launches each command
 * directly and stops at the first failure; commandLine renders a command for messages.
 */
#include "platform/linux/package_removal.h"

#include <unistd.h>

#include <algorithm>

#include "platform/locations.h"
#include "platform/process.h"

namespace tw::platform {
namespace {

// ASCII only; upper-case letters do not pass.
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string joined(const std::vector<std::string>& names, std::size_t most) {
  std::string text;
  // For example, five names with most set to 3 give "a, b, c and 2 more".
  for (std::size_t i = 0; i < names.size() && i < most; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > most) text += " and " + std::to_string(names.size() - most) + " more";
  return text;
}

// Runs `argv` as root: as it is when we are root, through pkexec otherwise.
std::vector<std::string> privileged(std::vector<std::string> argv, bool asRoot) {
  // pkexec is put in front as the program to run, so the original program path becomes its first
  // argument.
  if (!asRoot) argv.insert(argv.begin(), SystemPrograms::path("pkexec"));
  return argv;
}

}  // namespace

bool isValidPackageName(std::string_view name) {
  // Debian policy: lower-case letters, digits, + - and ., at least two long, starting
  // with a letter or digit.
  if (name.size() < 2 || !isLowerAlnum(name.front())) return false;
  // For example, "libc6" and "g++" pass, while "A-b", "x" and "-foo" do not.
  return std::all_of(name.begin(), name.end(), [](char c) { return isLowerAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool isValidFlatpakRef(std::string_view ref) {
  // A leading '-' is refused so flatpak cannot read the ref as an option.
  if (ref.empty() || ref.front() == '-') return false;
  return std::all_of(ref.begin(), ref.end(), [](char c) {
    return isLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-' || c == '/';
  });
}

bool isValidSnapName(std::string_view name) {
  if (name.empty() || !isLowerAlnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLowerAlnum(c) || c == '-' || c == '_'; });
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& word : argv) {
    if (!line.empty()) line += ' ';
    // A word made only of these characters is written as it is. Any other word, including an empty
    // one, is single-quoted, and each ' inside becomes '\''; for example, it's becomes 'it'\''s'.
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789@%+=:,./_-") == std::string::npos;
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::optional<std::string> runPackageRemoval(const PackageRemoval& removal) {
  for (const auto& argv : removal.commands) {
    // An empty command is skipped, not treated as a failure.
    if (argv.empty()) continue;
    ProcessOptions options;
    options.captureOutput = false;
    // The child's standard output goes to our standard error.
    options.standardOutputFD = STDERR_FILENO;
    const ProcessResult result = runProcess(argv.front(), {argv.begin() + 1, argv.end()}, options);
    if (!result.launched) return commandLine(argv) + " could not start: " + result.error;
    if (result.exitStatus != 0) return commandLine(argv) + " failed (exit status " + std::to_string(result.exitStatus) + ")";
  }
  return std::nullopt;
}

PackageRemoval packageRemoval(const LinuxSystem& system, const LinuxApplication& application, bool asRoot) {
  PackageRemoval removal;
  switch (application.manager) {
    case PackageManager::dpkg: {
      const DebianPackage* package = system.packages().installed(application.managerName);
      if (!package || !isValidPackageName(package->name)) {
        removal.refusal = "its package " + application.managerName + " is not an installed package";
        break;
      }
      // Essential or required-priority packages are refused before dependents are even looked at.
      if (package->essential || package->priority == "required") {
        removal.refusal = "its package " + package->name + " is essential to the system";
        break;
      }
      if (auto needing = system.packages().dependents(*package); !needing.empty()) {
        // Names at most 12 dependents, then says how many more there are.
        removal.refusal = "other installed packages depend on its package " + package->name + ": " + joined(needing, 12);
        break;
      }
      removal.commands.push_back(
          privileged({SystemPrograms::path("apt-get"), "remove", "--yes", package->name}, asRoot));
      break;
    }
    case PackageManager::flatpak:
      for (const auto& bundle : application.bundles) {
        // One bad ref refuses the whole removal and drops any commands already built, so no
        // partial uninstall is offered.
        if (!isValidFlatpakRef(bundle.ref)) {
          removal.refusal = "its flatpak reference " + bundle.ref + " is not a valid one";
          removal.commands.clear();
          break;
        }
        // Each deployment is removed from its own installation, --user or --system following the
        // bundle's flag; flatpak is run without pkexec.
        removal.commands.push_back({SystemPrograms::path("flatpak"), "uninstall", bundle.user ? "--user" : "--system",
                                    "--noninteractive", "--assumeyes", bundle.ref});
      }
      break;
    case PackageManager::snap:
      if (!isValidSnapName(application.managerName)) {
        removal.refusal = "its snap name " + application.managerName + " is not a valid one";
        break;
      }
      removal.commands.push_back(privileged({SystemPrograms::path("snap"), "remove", application.managerName}, asRoot));
      break;
    case PackageManager::appImage:
    case PackageManager::none:
      // Files are removed by hand only when they are the person's own: inside the home
      // folder and installed by no package (whose manager alone removes its files).
      for (const auto& bundle : application.bundles) {
        const std::string& home = system.home();
        // Requiring '/' after the home prefix keeps /home/ann2 from counting as inside /home/ann;
        // the home folder itself is not inside.
        const bool inHome = bundle.path.size() > home.size() && bundle.path.compare(0, home.size(), home) == 0 &&
                            bundle.path[home.size()] == '/';
        // Ownership is looked up by the bundle's system path, and a package-owned file is refused
        // even inside the home folder.
        if (const DebianPackage* owner = system.packages().owner(system.tree().systemPath(bundle.path))) {
          removal.refusal = system.tree().systemPath(bundle.path) + " belongs to the package " + owner->name;
        } else if (!inHome) {
          removal.refusal = system.tree().systemPath(bundle.path) + " lies outside the home folder";
        }
        if (removal.refusal) {
          // The first refused bundle empties the list, so either every bundle goes to the deletion
          // job or none does.
          removal.paths.clear();
          break;
        }
        removal.paths.push_back(bundle.path);
      }
      break;
  }
  return removal;
}

}  // namespace tw::platform
