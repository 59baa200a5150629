// Which application bundles are installed: the application bundles of the whole
// volume (nested ones included), the applications registered with the system, and the
// targets of aliases in /Applications. Nothing under a hidden folder counts (an
// application in a Trash is not installed). System locations resolve under the
// file-system root. On a Linux system the bundles are what its package managers
// installed for the applications its desktop entries declare
// (platform/linux/linux_applications.h), read from their records instead of looked for
// on disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/url.h"

namespace tw::platform {
class FolderListings;
}

namespace tw {

// True once the caller's scan has been stopped; discovery then ends early with
// nothing.
using DiscoveryStopCheck = std::function<bool()>;

// Where the application locations of the volume in use come from.
enum class AppSources {
  // A volume laid out as macOS lays it out: its bundles found on disk, the
  // registration record, and the aliases in /Applications.
  bundleVolume,
  // The live Linux system: its own sources of installed applications, which never
  // walk the disk. It has no application bundles.
  linuxSystem,
};
// The sources discovery reads for the volume at the file-system root in use.
AppSources appSourcesOfVolume();

// One discovery: every application bundle URL found, nested bundles included, and
// which of them are the existing targets of the aliases in /Applications.
struct AppCandidates {
  std::vector<platform::URL> all;
  std::vector<platform::URL> aliasTargets;

  // Those at or below one of `roots` (a root followed by "/", never a folder that
  // merely begins with the root's text) or that an alias in /Applications points at,
  // in order.
  std::vector<platform::URL> under(const std::vector<std::string>& roots) const;
  // under(roots) without the bundles that are not regular installed applications.
  std::vector<platform::URL> installedUnder(const std::vector<std::string>& roots) const;
};
AppCandidates discoverAppCandidates(platform::FolderListings* listings = nullptr,
                                    const DiscoveryStopCheck& stopped = {});

// Application bundle URLs, nested bundles included, and the existing targets of the
// aliases in /Applications. With `roots`, only those at or below one of them (a root
// followed by "/", never a folder that merely begins with the root's text) or that an
// alias in /Applications points at. Folders are listed through `listings` when given
// (shared with a scan's other stages).
std::vector<platform::URL> appURLCandidates(const std::vector<std::string>& roots,
                                            platform::FolderListings* listings = nullptr,
                                            const DiscoveryStopCheck& stopped = {});

// appURLCandidates(roots) without the bundles that are not regular installed
// applications (isRegularAppPath), in the same order.
std::vector<platform::URL> installedAppURLs(const std::vector<std::string>& roots,
                                            const DiscoveryStopCheck& stopped = {});

// The applications the uninstaller lists: on a macOS volume the regular bundles under
// /Applications and the home folder; on a Linux system every application's bundles.
std::vector<platform::URL> uninstallerAppURLs(const DiscoveryStopCheck& stopped = {});

// False for a bundle under a hidden folder, inside another bundle or framework, or
// inside a virtual machine's files. On a prepared volume the path is read from the
// volume's root down.
bool isRegularAppPath(const platform::URL& url);
// True for a bundle inside another application bundle (the path filter's nested rule):
// what a caller that wants top-level applications leaves out.
bool isNestedAppPath(const platform::URL& url);

// Bundle identifiers registered with the system, in the record's order, duplicates
// kept. Empty when there is no registration record.
std::vector<std::string> registeredBundleIDs();

// Where the registration record is kept: lines "identifier: path" after one header
// line, the form the system's own registration dump takes. Paths are absolute
// volume paths and resolve under the file-system root.
std::string appRegistrationRecordPath();

// Every application bundle on the volume of the file-system root, and on the home
// folder's volume when that is another one (AppBundleIndex: one walk on each device,
// kept between calls and read again only where folders changed).
std::vector<platform::URL> spotlightAppURLs(platform::FolderListings* listings = nullptr,
                                            const DiscoveryStopCheck& stopped = {});

}  // namespace tw
