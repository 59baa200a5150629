/*
 * Answers membership in two fixed name lists by a linear, exact, case-sensitive search.
 */
#include "core/apps/bundle_nesting.h"

#include <algorithm>
#include <iterator>

namespace tw {
namespace {

// Whole folder names without an extension: "Contents" matches, "contents" and "Contents.app" do
// not.
constexpr std::string_view kNestingFolders[] = {"Contents",     "Frameworks",  "MacOS",     "Library",
                                                "LoginItems",   "PlugIns",     "Applications", "XPCServices",
                                                "Developer",    "SharedSupport", "Helpers", "Resources"};
// Extensions are given without the dot: "app" matches, ".app" does not.
constexpr std::string_view kBundleExtensions[] = {"app", "appex", "xpc", "bundle", "qlgenerator", "mdimporter"};

}  // namespace

bool isNestingFolderName(std::string_view name) {
  return std::find(std::begin(kNestingFolders), std::end(kNestingFolders), name) != std::end(kNestingFolders);
}

bool isNestedBundleExtension(std::string_view extension) {
  return std::find(std::begin(kBundleExtensions), std::end(kBundleExtensions), extension) !=
         std::end(kBundleExtensions);
}

}  // namespace tw
