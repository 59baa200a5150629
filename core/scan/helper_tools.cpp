/*
 * Builds a map from the client identifier that each privileged helper tool authorises to that
 * tool's URL. helperToolOwners lists the system's PrivilegedHelperTools folder and reads each
 * tool's embedded information property list. It passes that list's text to authorizedClients to
 * get the SMAuthorizedClients requirement, then to quotedIdentifier to take the identifier out of
 * it. A tool that fails at any of these steps is skipped, and each tool that is attributed also
 * files an analytics event.
 */
#include "core/scan/helper_tools.h"

#include <plist/plist.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/foundation/analytics.h"
#include "core/foundation/plist_text.h"
#include "core/helper/helper_tool_info.h"
#include "core/scan/walk_io.h"
#include "platform/locations.h"

namespace tw {
namespace {

// "SMAuthorizedClients" as text, or the first text of a list.
std::optional<std::string> authorizedClients(const std::string& plistText) {
  plist_t root = parsePlist(plistText);
  if (!root) return std::nullopt;
  std::optional<std::string> result;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t value = plist_dict_get_item(root, "SMAuthorizedClients");
    // When the entry is a non-empty array, only its first element is read, so any later
    // requirements are ignored; a plain string entry is read as it is.
    if (value && plist_get_node_type(value) == PLIST_ARRAY && plist_array_get_size(value) > 0) {
      value = plist_array_get_item(value, 0);
    }
    result = tw::plistText(value);
  }
  // The result is an owned std::string, so freeing the parsed tree here does not affect it.
  plist_free(root);
  return result;
}

// The second piece of the requirement split at double quotes: the quoted identifier.
std::optional<std::string> quotedIdentifier(const std::string& requirement) {
  auto first = requirement.find('"');
  if (first == std::string::npos) return std::nullopt;
  auto second = requirement.find('"', first + 1);
  // A missing closing quote yields everything after the first quote. A pair of adjacent quotes
  // yields an empty string, which the caller skips.
  return requirement.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

std::unordered_map<CaseInsensitiveString, platform::URL> helperToolOwners() {
  std::unordered_map<CaseInsensitiveString, platform::URL> owners;
  const auto folder = platform::URL::fileURL(platform::Locations::system("/Library/PrivilegedHelperTools"), true);
  for (const auto& entry : listDirectoryEntries(folder)) {
    const platform::URL url = folder.appendingPathComponent(entry.name);
    auto plistText = helpertool::embeddedInfoPlist(url.path());
    if (!plistText) continue;
    auto requirement = authorizedClients(*plistText);
    if (!requirement) continue;
    auto identifier = quotedIdentifier(*requirement);
    if (!identifier || identifier->empty()) continue;
    // Keys compare case-insensitively, so a later tool with the same identifier replaces the
    // earlier URL in listing order.
    owners.insert_or_assign(CaseInsensitiveString(*identifier), url);
    analytics()->report(kHelperToolAttributedEvent, {{"info", *identifier + " " + url.absoluteString()}});
  }
  return owners;
}

}  // namespace tw
