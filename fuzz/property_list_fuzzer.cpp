// Property lists as the library reads them from disk: the text values of bundle
// information and container metadata, the whole tree of a launch agent (written back
// and read again, as the startup manager does), a bundle opened around the file, and
// the photo library's metadata list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/apps/bundle_reader.h"
#include "core/apps/property_list.h"
#include "core/startup/plist_content.h"
#include "dff/photo_library_reader.h"
#include "fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tw::fuzz::writeInput("Sample.app/Contents/Info.plist", data, size);

  (void)tw::readPropertyListStrings(path);
  if (auto bundle = tw::openBundle(tw::fuzz::scratchFolder() + "/Sample.app")) (void)bundle->identifier;

  if (auto content = tw::readPlistContent(path)) {
    const std::string copy = tw::fuzz::scratchFolder() + "/agent.plist";
    if (tw::writePlistContent(copy, *content)) (void)tw::readPlistContent(copy);
  }

  (void)dff::PhotoLibraryReader::modelVersionFromPlist(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
