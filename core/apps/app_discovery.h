// Which application bundles are installed: the application bundles of the whole
// volume, the applications registered with the system, and the targets of aliases in
// /Applications. System locations resolve under the file-system root.
#pragma once

#include <string>
#include <vector>

#include "platform/url.h"

namespace tw::platform {
class FolderListings;
}

namespace tw {

// Application bundle URLs. With `roots`, only those whose path starts with one of them
// (a plain text prefix) or that an alias in /Applications points at. Folders are listed
// through `listings` when given (shared with a scan's other stages).
std::vector<platform::URL> appURLCandidates(const std::vector<std::string>& roots,
                                            platform::FolderListings* listings = nullptr);

// appURLCandidates(roots) without the bundles that are not regular installed
// applications (isRegularAppPath), in the same order.
std::vector<platform::URL> installedAppURLs(const std::vector<std::string>& roots);

// False for a bundle under a hidden folder, inside another bundle or framework, or
// inside a virtual machine's files. On a prepared volume the path is read from the
// volume's root down.
bool isRegularAppPath(const platform::URL& url);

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
std::vector<platform::URL> spotlightAppURLs(platform::FolderListings* listings = nullptr);

}  // namespace tw
