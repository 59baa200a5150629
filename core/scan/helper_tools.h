// Privileged helper tools installed by applications, and the application each one
// is authorised for.
#pragma once

#include <unordered_map>

#include "core/foundation/case_insensitive_string.h"
#include "platform/url.h"

namespace tw {

// Analytics event filed for each attributed helper tool ({"info": "<id> <url>"}).
inline constexpr int kHelperToolAttributedEvent = 66;

// For each tool in /Library/PrivilegedHelperTools whose embedded information
// property list names its authorised client ("SMAuthorizedClients": the identifier
// quoted in the first requirement), that identifier mapped to the tool's URL.
std::unordered_map<CaseInsensitiveString, platform::URL> helperToolOwners();

}  // namespace tw
