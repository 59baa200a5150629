/*
 * Reads a property list file of bounded size, parses it with libplist and collects the string
 * values of its root dictionary. The parsed tree is owned by a unique_ptr, so it is freed on every
 * return path.
 */
#include "core/apps/property_list.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/foundation/plist_text.h"
#include "core/foundation/regular_file.h"

namespace tw {
namespace {

constexpr std::size_t kMaximumSize = 16 * 1024 * 1024;

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};

}  // namespace

std::optional<std::unordered_map<std::string, std::string>> readPropertyListStrings(const std::string& path) {
  auto data = readRegularFile(path, kMaximumSize);
  // A missing, unreadable or empty file gives no value at all.
  if (!data || data->empty()) return std::nullopt;

  plist_t root = parsePlist(*data);
  std::unique_ptr<void, PlistDeleter> owner(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;

  std::unordered_map<std::string, std::string> strings;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(root, &iterator);
  // The root is a dictionary, so an iterator that cannot be made still yields an empty map rather
  // than none.
  if (!iterator) return strings;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, iterator, &key, &value);
    // A null key marks the end of the dictionary.
    if (!key) break;
    // Values that are not text are left out; the key is freed either way.
    if (auto text = plistText(value)) strings.emplace(key, std::move(*text));
    std::free(key);
  }
  std::free(iterator);
  return strings;
}

}  // namespace tw
