// Where bundles nest inside an application bundle. One definition serves the walk
// of a loaded bundle's inside (collectNestedBundles) and the discovery of bundles on
// a volume, so every nested application discovery reports is also one of the
// identities of the application that holds it.
#pragma once

#include <string_view>

namespace tw {

// Folders without an extension, inside a bundle, that may hold nested bundles:
// "Contents", "Frameworks", "LoginItems", "Helpers" (a framework's helper
// applications), "Resources" (updaters), ...
bool isNestingFolderName(std::string_view name);

// Extensions of nested bundles whose identity is recorded: "app", "appex", "xpc",
// "bundle", "qlgenerator", "mdimporter".
bool isNestedBundleExtension(std::string_view extension);

}  // namespace tw
