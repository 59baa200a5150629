// Whether only root can change what a path names. The helper runs files, writes
// records and listens at paths it did not create; each of them is trusted only when
// no other user can replace it or any folder above it.
#pragma once

#include <string>

namespace tw::helper {

// True when every folder from "/" down to `path` is owned by root and writable by
// nobody else (a sticky folder such as /tmp, where others cannot rename what is not
// theirs, is accepted), and `path` itself, when it is not a folder, is owned by root
// and writable by nobody else. Symbolic links on the way are followed and their
// targets checked the same way. Components that do not exist yet pass (they can only
// be created in the folders above, which were checked). On false, `why` says which
// component failed.
bool isRootControlled(const std::string& path, std::string* why = nullptr);

// The same for the folders above `path` only (the file itself may not exist yet).
bool hasRootControlledParents(const std::string& path, std::string* why = nullptr);

}  // namespace tw::helper
