// Sizes, folder listings and the Trash location, as every scanner needs them. All
// synchronous and callable from any thread; the folder operations cooperate with the
// scan context of the calling queue (they stop once it is interrupted and report the
// folder they are in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/url_resource.h"
#include "platform/url.h"

namespace tw {

class FileManager {
 public:
  FileManager() = delete;

  // A regular file's logical size; a folder's allocated size (directorySize); 0 for
  // anything else or what cannot be examined.
  static std::int64_t size(const platform::URL& url);
  // The allocated size of everything under the folder. A permission error inside
  // sends the whole folder to the privileged helper; without the helper it is 0.
  static std::int64_t directorySize(const platform::URL& url);
  // The folder's direct children (hidden ones included, ".DS_Store" skipped) with the
  // values of `keys` plus the name. Nothing, with `*error` set to the error number,
  // when the folder cannot be listed; an empty list once the scan is interrupted.
  static std::optional<std::vector<URLResource>> resources(const platform::URL& url,
                                                           const std::vector<URLResourceKey>& keys,
                                                           int* error = nullptr);
  // The current user's Trash folder.
  static std::optional<std::string> trashBinPath();
  // True only for exactly trashBinPath() (a trailing slash makes it different).
  static bool isTrashBinPath(const std::string& path);

  // The folder measured by the privileged helper: 0 when it is not available.
  static std::int64_t privilegedDirectorySize(const std::string& path);
};

}  // namespace tw
