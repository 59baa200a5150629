// The exclusion lists of the junk scans: files and folders the user wants kept. An
// excluded item is never reported, and neither is a folder that holds one (removing
// the folder would take it along): such a folder is reported as its other entries
// instead, down to every excluded path inside it, at any depth.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/url.h"

namespace tw {

// True when `url` equals one of `excluded` or its path begins with one's path (a plain
// string-prefix test, so "/a/Fo" excludes "/a/Foo").
bool isExcludedURL(const platform::URL& url, const std::vector<platform::URL>& excluded);
// True when some excluded path lies inside the folder `url`.
bool holdsExcludedURL(const platform::URL& url, const std::vector<platform::URL>& excluded);

// One item to report in place of an entry that holds an excluded path.
struct ReportableItem {
  platform::URL url;
  bool isDirectory = false;
  std::optional<std::int64_t> fileSize;  // the logical size of a regular file
};

// What to report for the entry `name` of the open folder `parentFd`, at `url`: nothing
// when it is excluded; itself when it holds nothing excluded; otherwise, each of its
// entries handled the same way. A folder is entered only when it holds an excluded
// path, always without following a link (a link is an item of its own, never a way
// in), through its descriptor. A folder on the way that cannot be read, or that
// changed into something else meanwhile, reports nothing: what is not known to hold
// no excluded item is never reported.
std::vector<ReportableItem> itemsAroundExclusions(int parentFd, const std::string& name, const platform::URL& url,
                                                  const std::vector<platform::URL>& excluded);
// The same for the item at `url`, its folder reached from "/" without following links.
std::vector<ReportableItem> itemsAroundExclusions(const platform::URL& url, const std::vector<platform::URL>& excluded);

}  // namespace tw
