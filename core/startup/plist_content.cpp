/*
 * Converts between property-list files and PlistObject trees through libplist. readPlistContent
 * reads at most kMaximumSize bytes, parses them with parsePlist and walks the node tree with
 * convert; writePlistContent builds a node tree with toNode, serialises it as XML and puts it in
 * place by renaming a temporary file. Node trees are owned by unique_ptr with PlistDeleter, and
 * the strings, buffers and iterators libplist hands out are released with std::free.
 */
#include "core/startup/plist_content.h"

#include <plist/plist.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "core/foundation/plist_text.h"

namespace tw {
namespace {

// Checked after each 64 KiB chunk is appended, so a larger file is rejected after at most one
// chunk past the limit.
constexpr std::size_t kMaximumSize = 16 * 1024 * 1024;
// Bounds the recursion in convert; a node deeper than this converts to nothing.
constexpr int kMaximumDepth = 256;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

std::optional<PlistObject> convert(plist_t node, int depth) {
  // Returning nothing here makes an array or dictionary parent skip the child, so a too-deep or
  // unreadable subtree is dropped while the rest of the file is still read.
  if (!node || depth > kMaximumDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      // A text holding a NUL byte is left out like any value that cannot be read.
      auto text = plistText(node);
      if (!text) return std::nullopt;
      return PlistObject{std::move(*text)};
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PlistObject{value != 0};
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Unsigned values are reinterpreted as signed; toNode casts back to uint64_t, so the bits
      // survive a read followed by a write.
      return PlistObject{static_cast<std::int64_t>(value)};
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PlistObject{value};
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // Seconds and microseconds are joined into one double: 10 seconds and 500000 microseconds
      // give 10.5.
      return PlistObject{PlistDate{seconds + microseconds / 1e6}};
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      // The bytes are copied into the vector before the library's buffer is freed on the next
      // line.
      PlistData data(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
      std::free(bytes);
      return PlistObject{std::move(data)};
    }
    case PLIST_ARRAY: {
      PlistArray array;
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        // Skipped items are not replaced, so later items move to lower indices.
        if (auto item = convert(plist_array_get_item(node, i), depth + 1)) array.push_back(std::move(*item));
      }
      return PlistObject{std::move(array)};
    }
    case PLIST_DICT: {
      PlistDictionary dictionary;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      // A dictionary that yields no iterator converts to an empty dictionary.
      if (!iterator) return PlistObject{std::move(dictionary)};
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        // A null key marks the end of the iteration.
        if (!key) break;
        // std::map::emplace keeps the first value if a key repeats; the key buffer is freed on
        // every pass, whether or not its value converted.
        if (auto item = convert(value, depth + 1)) dictionary.emplace(key, std::move(*item));
        std::free(key);
      }
      std::free(iterator);
      return PlistObject{std::move(dictionary)};
    }
    default:
      return std::nullopt;  // keyed archiver references and the like
  }
}

// The library stores a date as 32-bit seconds and microseconds. A date outside that range
// (a malformed file read back, or a value no real list holds) is written at the nearest end;
// a date that is not a number is written as the reference date.
std::pair<int32_t, int32_t> libplistDate(const PlistDate& date) {
  const double value = date.secondsSinceReferenceDate;
  if (std::isnan(value)) return {0, 0};
  constexpr double kFirst = std::numeric_limits<int32_t>::min();
  constexpr double kLast = std::numeric_limits<int32_t>::max();
  const double whole = std::floor(value);
  if (whole < kFirst) return {std::numeric_limits<int32_t>::min(), 0};
  if (whole > kLast) return {std::numeric_limits<int32_t>::max(), 0};
  // Example: -1.25 has floor -2 and a fraction of 0.75, giving {-2, 750000}; 5.9999996 rounds to
  // 1000000 microseconds and is carried into {6, 0}.
  auto microseconds = static_cast<int32_t>(std::lround((value - whole) * 1e6));
  auto seconds = static_cast<int32_t>(whole);
  if (microseconds >= 1'000'000) {
    // Carrying past the largest second is impossible, so the last representable microsecond is
    // kept instead.
    if (seconds == std::numeric_limits<int32_t>::max()) return {seconds, 999'999};
    ++seconds;
    microseconds -= 1'000'000;
  }
  return {seconds, microseconds};
}

plist_t toNode(const PlistObject& object) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        // plist_new_string takes a C string, so the text ends at its first NUL byte.
        if constexpr (std::is_same_v<T, std::string>) return plist_new_string(v.c_str());
        else if constexpr (std::is_same_v<T, bool>) return plist_new_bool(v ? 1 : 0);
        else if constexpr (std::is_same_v<T, std::int64_t>) return plist_new_uint(static_cast<uint64_t>(v));
        else if constexpr (std::is_same_v<T, double>) return plist_new_real(v);
        else if constexpr (std::is_same_v<T, PlistDate>) {
          const auto [seconds, microseconds] = libplistDate(v);
          return plist_new_date(seconds, microseconds);
        } else if constexpr (std::is_same_v<T, PlistData>) {
          return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
        } else if constexpr (std::is_same_v<T, PlistArray>) {
          plist_t array = plist_new_array();
          // libplist takes ownership of each appended child, so only the root needs freeing.
          for (const auto& item : v) plist_array_append_item(array, toNode(item));
          return array;
        } else {
          plist_t dict = plist_new_dict();
          // Keys are written in std::map order, that is sorted by byte value.
          for (const auto& [key, item] : v) plist_dict_set_item(dict, key.c_str(), toNode(item));
          return dict;
        }
      },
      object.value);
}

}  // namespace

std::optional<PlistDictionary> readPlistContent(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[65536];
  // The last read fails on a partial chunk yet still sets gcount, so the condition keeps that
  // tail.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaximumSize) return std::nullopt;
  }
  // An empty file is refused here rather than handed to the parser.
  if (in.bad() || data.empty()) return std::nullopt;
  plist_t root = parsePlist(data);
  // The owner frees the parsed tree on every return below, including the early ones.
  std::unique_ptr<void, PlistDeleter> owner(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  auto object = convert(root, 0);
  if (!object || !object->dictionary()) return std::nullopt;
  return *object->dictionary();
}

bool writePlistContent(const std::string& path, const PlistDictionary& dictionary) {
  std::unique_ptr<void, PlistDeleter> root(toNode(PlistObject{dictionary}));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
  if (!xml) return false;
  std::string text(xml, length);
  std::free(xml);
  // The temporary file sits beside the target so the rename stays within one file system; the
  // process id keeps two processes from sharing a temporary name.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    // Flushing and checking the stream inside the block catches write errors before the rename, so
    // a failed write leaves the old file untouched; the block closes the file before renaming.
    if (!out) {
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tw
