// What removed applications leave on a Linux system, most certain first: flatpak data
// (~/.var/app/ID) of an id installed nowhere; snap data (~/snap/NAME) of a snap that is
// gone; Debian packages removed with their configuration kept (their conffiles, which
// a purge removes); home folders named after packages apt's history says it removed;
// the user's desktop entries whose program is gone. These are candidates: the caller
// still drops any a present application claims.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/linux_applications.h"

namespace tw::platform {

enum class LeftoverReason { flatpakData, snapData, configFiles, removedPackage, missingProgram };

struct LeftoverPath {
  std::string path;  // host path
  std::string kind;  // a file kind name: "container", "preference", "support", "cache"
};

struct LinuxLeftover {
  std::string id;  // flatpak id, snap name, package name or desktop entry id
  LeftoverReason reason = LeftoverReason::flatpakData;
  std::vector<LeftoverPath> paths;
};

// In the order above, by id within each reason; one candidate per id (the most
// certain reason wins and the paths of the others join it).
std::vector<LinuxLeftover> linuxLeftoverCandidates(const LinuxSystem& system);

// What the leftover is, in a few words ("flatpak data of an application installed
// nowhere", ...).
std::string leftoverReasonText(LeftoverReason reason);

}  // namespace tw::platform
