#include "core/foundation/plist_text.h"

#include <cstring>

namespace tw {

std::optional<std::string> plistText(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text || std::memchr(text, '\0', length) != nullptr) return std::nullopt;
  return std::string(text, length);
}

}  // namespace tw
