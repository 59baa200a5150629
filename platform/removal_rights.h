// Whether the calling user may remove an item without root's help.
#pragma once

#include <string>

namespace tw::platform {

// Root may remove anything. Another user needs write and search rights on the folder
// holding the item, and in a sticky folder (/tmp, /var/crash) to own the item or the
// folder; a folder item also needs those rights on itself to be emptied. What lies
// deeper inside a folder is not looked at.
bool userMayRemove(const std::string& path);

}  // namespace tw::platform
