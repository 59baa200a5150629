// The public suffix list: the input is the list, and its own lines are looked up too
// (a rule's labels are the cases most likely to reach the tree's edges).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/apps/public_suffix_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tw::PublicSuffixList list(text);
  std::size_t start = 0, lookups = 0;
  while (start < text.size() && lookups++ < 64) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Rules are written domain-style; identifiers read the other way round.
    std::string reversed;
    for (std::size_t stop = line.size(); stop != std::string_view::npos;) {
      std::size_t dot = stop == 0 ? std::string_view::npos : line.rfind('.', stop - 1);
      std::size_t from = dot == std::string_view::npos ? 0 : dot + 1;
      if (!reversed.empty()) reversed += '.';
      reversed.append(line.substr(from, stop - from));
      stop = dot;
    }
    (void)list.organization(line);
    (void)list.organization(reversed + ".example");
  }
  (void)list.organization("com.example.app");
  (void)list.organization("uk.co.example.app");
  return 0;
}
