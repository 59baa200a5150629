/*
 * Parses a query string into a flat list of MetadataComparison and tests items against it.
 * MetadataPredicate::parse runs Parser, which rejects the whole string on any token it does not
 * know. It then records whether any comparison names sizes or the content type, so callers can
 * decide what to measure. matches, mayMatchIgnoringSizes and mayMatchType all test the same list
 * with holds, differing only in which comparisons they skip. Item values arrive as MetadataValues,
 * whose path is split into directory and name and read in place by pathEquals and nameOf.
 */
#include "platform/metadata_predicate.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tw::platform {

// Names are compared exactly and case-sensitively; an unknown name gives none, which makes the
// comparison that uses it fail to parse.
std::optional<MetadataAttribute> metadataAttributeNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, MetadataAttribute> names[] = {
      {"kMDItemPath", MetadataAttribute::path},
      {"kMDItemFSName", MetadataAttribute::fsName},
      {"kMDItemFSSize", MetadataAttribute::fsSize},
      {"kMDItemPhysicalSize", MetadataAttribute::physicalSize},
      {"kMDItemFSNodeCount", MetadataAttribute::fsNodeCount},
      {"kMDItemContentType", MetadataAttribute::contentType},
      {"kMDItemContentTypeTree", MetadataAttribute::contentTypeTree},
  };
  for (const auto& [text, attribute] : names) {
    if (text == name) return attribute;
  }
  return std::nullopt;
}

// These three take an integer operand; every other attribute takes a quoted text.
bool isIntegerAttribute(MetadataAttribute attribute) {
  return attribute == MetadataAttribute::fsSize || attribute == MetadataAttribute::physicalSize ||
         attribute == MetadataAttribute::fsNodeCount;
}

namespace {

// A recursive-descent parser over the query string:
//   conjunction := term ( "&&" term )*
//   term        := "(" conjunction ")" | attribute operator value
// Conjunctions nest only through parentheses, so the result flattens into one list.
class Parser {
 public:
  explicit Parser(std::string_view text) : _text(text) {}

  // Succeeds only when the whole string is consumed, trailing spaces aside: "kMDItemFSSize >= 1 x"
  // fails.
  bool parse(std::vector<MetadataComparison>& out) {
    if (!conjunction(out, 0)) return false;
    skipSpace();
    return _pos == _text.size();
  }

 private:
  // Depth grows by one per "(", and a depth above 32 fails, so at most 32 nested groups parse
  // instead of deepening the stack without bound.
  static constexpr int kMaxNesting = 32;

  bool conjunction(std::vector<MetadataComparison>& out, int depth) {
    if (depth > kMaxNesting) return false;
    if (!term(out, depth)) return false;
    // Every term appends to the same `out`, so "(a && b) && c" yields three comparisons in source
    // order.
    while (accept("&&")) {
      if (!term(out, depth)) return false;
    }
    return true;
  }

  bool term(std::vector<MetadataComparison>& out, int depth) {
    // A group must close; "(a && b" fails at the missing ")".
    if (accept("(")) return conjunction(out, depth + 1) && accept(")");
    return comparison(out);
  }

  bool comparison(std::vector<MetadataComparison>& out) {
    // An empty identifier, e.g. a string starting with "=", names no attribute and fails here.
    auto attribute = metadataAttributeNamed(identifier());
    if (!attribute) return false;
    auto op = comparisonOperator();
    if (!op) return false;
    // integer() and quoted() do not skip spaces themselves, so spaces after the operator are
    // skipped here.
    skipSpace();
    if (isIntegerAttribute(*attribute)) {
      auto number = integer();
      if (!number) return false;
      out.push_back({*attribute, *op, *number});
      return true;
    }
    // Texts are compared for equality only.
    if (*op != ComparisonOperator::equal && *op != ComparisonOperator::notEqual) return false;
    auto text = quoted();
    if (!text) return false;
    out.push_back({*attribute, *op, std::move(*text)});
    return true;
  }

  std::string_view identifier() {
    skipSpace();
    std::size_t start = _pos;
    while (_pos < _text.size() && (std::isalnum(static_cast<unsigned char>(_text[_pos])) || _text[_pos] == '_')) {
      ++_pos;
    }
    return _text.substr(start, _pos - start);
  }

  std::optional<ComparisonOperator> comparisonOperator() {
    // Two-character operators first, so "<=" is not read as "<".
    if (accept("==")) return ComparisonOperator::equal;
    if (accept("!=")) return ComparisonOperator::notEqual;
    if (accept("<=")) return ComparisonOperator::lessOrEqual;
    if (accept(">=")) return ComparisonOperator::greaterOrEqual;
    if (accept("<")) return ComparisonOperator::less;
    if (accept(">")) return ComparisonOperator::greater;
    return std::nullopt;
  }

  // from_chars accepts a leading minus but not a plus, and fails on a value outside int64.
  std::optional<std::int64_t> integer() {
    std::int64_t value = 0;
    const char* begin = _text.data() + _pos;
    const char* end = _text.data() + _text.size();
    auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || next == begin) return std::nullopt;
    _pos += static_cast<std::size_t>(next - begin);
    // "10.5" or "10abc" is not an integer.
    if (_pos < _text.size() && (std::isalnum(static_cast<unsigned char>(_text[_pos])) || _text[_pos] == '.')) {
      return std::nullopt;
    }
    return value;
  }

  // A string in single or double quotes. No escapes and no wildcards: a backslash or
  // a star inside would mean something this index does not do.
  std::optional<std::string> quoted() {
    if (_pos >= _text.size()) return std::nullopt;
    char quote = _text[_pos];
    if (quote != '\'' && quote != '"') return std::nullopt;
    // The body runs to the next quote of the same kind, so "it's" inside double quotes is
    // accepted.
    auto close = _text.find(quote, _pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view body = _text.substr(_pos + 1, close - _pos - 1);
    if (body.find_first_of("\\*") != std::string_view::npos) return std::nullopt;
    _pos = close + 1;
    // A modifier suffix such as 'text'cd is not supported.
    if (_pos < _text.size() && std::isalpha(static_cast<unsigned char>(_text[_pos]))) return std::nullopt;
    return std::string(body);
  }

  bool accept(std::string_view token) {
    skipSpace();
    // substr is clamped at the end, so a token longer than the remaining text simply compares
    // unequal.
    if (_text.substr(_pos, token.size()) != token) return false;
    _pos += token.size();
    return true;
  }

  void skipSpace() {
    while (_pos < _text.size() && std::isspace(static_cast<unsigned char>(_text[_pos]))) ++_pos;
  }

  std::string_view _text;
  std::size_t _pos = 0;
};

template <class T>
bool compare(const T& left, ComparisonOperator op, const T& right) {
  switch (op) {
    case ComparisonOperator::equal: return left == right;
    case ComparisonOperator::notEqual: return left != right;
    case ComparisonOperator::less: return left < right;
    case ComparisonOperator::lessOrEqual: return left <= right;
    case ComparisonOperator::greater: return left > right;
    case ComparisonOperator::greaterOrEqual: return left >= right;
  }
  // Reached only for a value outside the enumeration.
  return false;
}

// Compares directory + "/" + name with `text` without building the path.
bool pathEquals(const MetadataValues& values, std::string_view text) {
  // With an empty name, `directory` alone is the whole path.
  if (values.name.empty()) return values.directory == text;
  // Directory "/a" and name "b" match exactly "/a/b", checked piece by piece.
  return text.size() == values.directory.size() + 1 + values.name.size() &&
         text.substr(0, values.directory.size()) == values.directory && text[values.directory.size()] == '/' &&
         text.substr(values.directory.size() + 1) == values.name;
}

std::string_view nameOf(const MetadataValues& values) {
  // With an empty name, the last component of `directory` is used: "/a/b" gives "b", and a
  // directory without a slash is returned whole.
  if (!values.name.empty()) return values.name;
  auto slash = values.directory.rfind('/');
  return slash == std::string_view::npos ? values.directory : values.directory.substr(slash + 1);
}

bool holds(const MetadataComparison& c, const MetadataValues& values) {
  if (isIntegerAttribute(c.attribute)) {
    const std::optional<std::int64_t>& value = c.attribute == MetadataAttribute::fsSize         ? values.fsSize
                                               : c.attribute == MetadataAttribute::physicalSize ? values.physicalSize
                                                                                                : values.fsNodeCount;
    // An absent value fails every operator, so "!=" on an unmeasured size is false too.
    return value && compare(*value, c.op, std::get<std::int64_t>(c.value));
  }
  const std::string& text = std::get<std::string>(c.value);
  // After parsing, a text comparison carries only == or !=, so not-equal is wantEqual == false.
  bool wantEqual = c.op == ComparisonOperator::equal;
  switch (c.attribute) {
    case MetadataAttribute::path: return pathEquals(values, text) == wantEqual;
    case MetadataAttribute::fsName: return (nameOf(values) == text) == wantEqual;
    case MetadataAttribute::contentType:
      // An item without a content type fails both "==" and "!=".
      return values.contentType && (values.contentType->identifier == text) == wantEqual;
    case MetadataAttribute::contentTypeTree: {
      if (!values.contentType) return false;
      const auto& tree = *values.contentType->tree;
      bool found = std::find(tree.begin(), tree.end(), text) != tree.end();
      return found == wantEqual;
    }
    // Integer attributes returned above, so this branch is not taken for parsed comparisons.
    default: return false;
  }
}

}  // namespace

std::optional<MetadataPredicate> MetadataPredicate::parse(std::string_view queryString) {
  MetadataPredicate predicate;
  Parser parser(queryString);
  if (!parser.parse(predicate._comparisons)) return std::nullopt;
  for (const auto& c : predicate._comparisons) {
    // The flags are computed once here, so later calls need not scan the list.
    if (isIntegerAttribute(c.attribute)) predicate._refersToSizes = true;
    if (c.attribute == MetadataAttribute::contentType || c.attribute == MetadataAttribute::contentTypeTree) {
      predicate._refersToContentType = true;
    }
  }
  return predicate;
}

bool MetadataPredicate::evaluate(const MetadataValues& values, bool withSizes) const {
  for (const auto& c : _comparisons) {
    // A true result while skipping sizes can still turn false once the sizes are known.
    if (!withSizes && isIntegerAttribute(c.attribute)) continue;
    if (!holds(c, values)) return false;
  }
  return true;
}

bool MetadataPredicate::matches(const MetadataValues& values) const { return evaluate(values, true); }

bool MetadataPredicate::mayMatchIgnoringSizes(const MetadataValues& values) const {
  return evaluate(values, false);
}

bool MetadataPredicate::mayMatchType(const ContentType& type) const {
  // Only the type is set; comparisons on path, name and sizes are skipped below, so they cannot
  // rule the type out.
  MetadataValues values;
  values.contentType = type;
  for (const auto& c : _comparisons) {
    if (c.attribute != MetadataAttribute::contentType && c.attribute != MetadataAttribute::contentTypeTree) continue;
    if (!holds(c, values)) return false;
  }
  return true;
}

}  // namespace tw::platform
