// Mobile applications keep their data in container folders named by a UUID. The
// mapper finds, by bundle identifier, the container whose metadata names it.
#pragma once

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/foundation/case_insensitive_string.h"

namespace tw {

class IOSAppUUIDMapper {
 public:
  // The container folder name for `bundleID`; a fresh random UUID (which matches
  // nothing on disk) when no container names it. Reads the containers folder only
  // when the identifier is not known yet.
  CaseInsensitiveString uuid(std::string_view bundleID);

  // Forgets what was read, so the next lookup reads the containers folder again.
  void clear();

 private:
  std::unordered_map<CaseInsensitiveString, CaseInsensitiveString> uuids;
  std::mutex _lock;  // guards uuids; not held while a property list is read
};

// A random UUID text in the upper-case hyphenated form (36 characters).
std::string makeUUIDString();

}  // namespace tw
