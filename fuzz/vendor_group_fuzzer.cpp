// The vendor and group documents. The input holds both, split at the first NUL byte
// (vendor document first); without one it is fed as either document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/apps/app_group_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view vender = split == std::string_view::npos ? input : input.substr(0, split);
  const std::string_view group = split == std::string_view::npos ? input : input.substr(split + 1);

  tw::AppGroupManager manager(vender, group);
  for (const char* id : {"com.adobe.photoshop", "com.microsoft.word", "com.example.tool", ""}) {
    tw::CaseInsensitiveString key(id);
    (void)manager.getVender(key);
    if (auto found = manager.getGroup(key)) (void)found->groupName();
  }
  return 0;
}
