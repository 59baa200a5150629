// The metadata index's query language: attribute comparisons joined by "&&", with
// parentheses for grouping, e.g.
//   kMDItemFSSize >= 1000000
//   kMDItemContentType == 'com.apple.disk-image-udif'
//   (kMDItemContentTypeTree == 'public.directory' && kMDItemContentTypeTree != 'public.folder') && kMDItemFSSize >= 1
// Sizes and counts compare with integers (==, !=, <, <=, >, >=); texts compare with
// quoted strings (== and != only, exact bytes). Anything else does not parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/content_types.h"

namespace tw::platform {

enum class MetadataAttribute { path, fsName, fsSize, physicalSize, fsNodeCount, contentType, contentTypeTree };

// The attribute a name stands for ("kMDItemFSSize"), if the index knows it.
std::optional<MetadataAttribute> metadataAttributeNamed(std::string_view name);
bool isIntegerAttribute(MetadataAttribute attribute);

enum class ComparisonOperator { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

struct MetadataComparison {
  MetadataAttribute attribute;
  ComparisonOperator op;
  std::variant<std::int64_t, std::string> value;
};

// The attribute values of one item as the predicate sees them. Its path is
// `directory` + "/" + `name` (just `directory` when `name` is empty), so a walk can
// test an entry without building its path.
struct MetadataValues {
  std::string_view directory;
  std::string_view name;
  std::optional<std::int64_t> fsSize;
  std::optional<std::int64_t> physicalSize;
  std::optional<std::int64_t> fsNodeCount;
  std::optional<ContentType> contentType;
};

class MetadataPredicate {
 public:
  // The predicate a query string states, or none when it is not in the language.
  static std::optional<MetadataPredicate> parse(std::string_view queryString);

  // True when every comparison holds. A comparison on an absent value is false; on the
  // type tree "==" means "one of the types is" and "!=" means "none of the types is".
  bool matches(const MetadataValues& values) const;
  // The same test leaving out the comparisons on sizes and counts: false means the
  // item cannot match whatever its sizes, so they need not be measured.
  bool mayMatchIgnoringSizes(const MetadataValues& values) const;
  // False when the comparisons on the type alone rule out an item of type `type`.
  bool mayMatchType(const ContentType& type) const;

  bool refersToContentType() const { return _refersToContentType; }
  bool refersToSizes() const { return _refersToSizes; }
  const std::vector<MetadataComparison>& comparisons() const { return _comparisons; }

 private:
  bool evaluate(const MetadataValues& values, bool withSizes) const;
  std::vector<MetadataComparison> _comparisons;  // all must hold
  bool _refersToContentType = false;
  bool _refersToSizes = false;
};

}  // namespace tw::platform
