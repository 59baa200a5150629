// Tests on one path component, and a parsed path pattern made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/foundation/case_insensitive_string.h"
#include "core/rules/regex.h"
#include "platform/url.h"

namespace tw {

class Matcher {
 public:
  // string: a literal name; regex: an expression searched in the name (a group named
  // "id" captures the owner); any: every name; id: every name, which is the owner.
  enum class Case { string, regex, any, id };

  static Matcher string(CaseInsensitiveString name) { return Matcher(Case::string, std::move(name), std::nullopt); }
  static Matcher regex(Regex regex) { return Matcher(Case::regex, {}, std::move(regex)); }
  static Matcher any() { return Matcher(Case::any, {}, std::nullopt); }
  static Matcher id() { return Matcher(Case::id, {}, std::nullopt); }

  Case kind() const { return _case; }
  // The name of `string`; empty otherwise.
  const CaseInsensitiveString& name() const { return _name; }
  // The expression of `regex`; none otherwise.
  const std::optional<Regex>& expression() const { return _regex; }
  // The component text it stands for: the name, the expression, "*" or "**".
  std::string description() const;

  friend bool operator==(const Matcher& a, const Matcher& b) {
    if (a._case != b._case) return false;
    if (a._case == Case::string) return a._name == b._name;
    if (a._case == Case::regex) return a._regex == b._regex;
    return true;
  }

 private:
  Matcher(Case c, CaseInsensitiveString name, std::optional<Regex> regex)
      : _case(c), _name(std::move(name)), _regex(std::move(regex)) {}
  Case _case;
  CaseInsensitiveString _name;
  std::optional<Regex> _regex;
};

// One path pattern: where matching starts, how it ranks, one test per folder level
// below the root, and the test on the reported name.
struct PathMatcher {
  platform::URL root;
  std::int64_t priority = 0;
  std::vector<Matcher> pathMatchers;
  Matcher nameMatcher = Matcher::any();
};

}  // namespace tw

template <>
struct std::hash<tw::Matcher> {
  std::size_t operator()(const tw::Matcher& m) const noexcept {
    std::size_t h = static_cast<std::size_t>(m.kind()) * 0x9e3779b97f4a7c15ULL;
    if (m.kind() == tw::Matcher::Case::string) h ^= std::hash<tw::CaseInsensitiveString>{}(m.name());
    if (m.kind() == tw::Matcher::Case::regex) h ^= std::hash<tw::Regex>{}(*m.expression());
    return h;
  }
};
