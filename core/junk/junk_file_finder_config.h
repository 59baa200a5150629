// The categories one junk scan looks at.
#pragma once

namespace tw {

struct JunkFileFinderConfig {
  bool systemCaches = false;
  bool systemLogs = false;
  bool dmgFiles = false;
  bool trashFiles = false;
  bool purgeableSpace = false;
  bool appCaches = false;
  bool appLogs = false;
  bool xcode = false;
  bool internetCaches = false;

  static JunkFileFinderConfig all() { return {true, true, true, true, true, true, true, true, true}; }
};

}  // namespace tw
