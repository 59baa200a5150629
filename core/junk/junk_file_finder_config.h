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
  // The categories of a Linux system (nothing on a macOS volume).
  bool packageCaches = false;
  bool thumbnails = false;
  bool developerCaches = false;
  bool crashReports = false;
  // With thumbnails: every thumbnail, not only those whose original is gone.
  bool allThumbnails = false;

  static JunkFileFinderConfig all() {
    return {true, true, true, true, true, true, true, true, true, true, true, true, true, false};
  }
};

}  // namespace tw
