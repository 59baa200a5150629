// Content types of files and folders as the metadata index reports them: a type
// identifier ("public.jpeg", "com.apple.application-bundle") and the chain of types it
// conforms to, most specific first. Types come from a table of name extensions; a
// folder whose extension names a package type is a package (its contents belong to it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

struct ContentType {
  std::string_view identifier;
  // The identifier followed by every type it conforms to, ending with "public.item".
  const std::vector<std::string_view>* tree;
  bool isPackage = false;
};

// The type of a regular file named `name` (by its extension, letter case ignored).
// Unknown extensions give "public.data".
ContentType contentTypeOfFile(std::string_view name);
// The type of a folder named `name`: a package type when its extension is one, else
// "public.folder".
ContentType contentTypeOfDirectory(std::string_view name);
// True when a folder named `name` is a package.
bool isPackageDirectoryName(std::string_view name);

}  // namespace tw::platform
