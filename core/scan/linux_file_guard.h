// What the uninstaller never offers on a Linux system, whatever a rule matched: what a
// Debian package installed (its package manager removes it with the package), the
// person's own folders and what lies in them, the folders that hold every
// application's files, and, for leftovers, anything named after something still
// installed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_applications.h"

namespace tw {

class LinuxFileGuard {
 public:
  explicit LinuxFileGuard(std::shared_ptr<const platform::LinuxSystem> system);

  // A package's file or folder, a document folder, something inside one or holding
  // one, or a folder that gives the home its shape (~/.config, ~/.local/share, ...).
  bool isProtected(const std::string& path) const;
  // True when `name` (an identifier or a file name) is what something installed
  // answers to: its name without a leading dot or a desktop entry's, unit's or
  // configuration file's suffix, compared without regard to letter case.
  bool isInstalledName(std::string_view name) const;

  const platform::LinuxSystem& system() const { return *_system; }

 private:
  std::shared_ptr<const platform::LinuxSystem> _system;
  std::vector<std::string> _documents;
  std::vector<std::string> _structure;
};

}  // namespace tw
