// What a rule key designates: one bundle identifier, a family of identifiers, or one
// of the three special rules ("*" every application, "@" never attributed, "#" system).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "core/foundation/case_insensitive_string.h"
#include "core/rules/regex.h"

namespace tw {

class RuleID {
 public:
  enum class Case { bundleID, bundleIDRegex, base, black, system };

  static RuleID bundleID(CaseInsensitiveString id) { return RuleID(Case::bundleID, std::move(id), std::nullopt); }
  static RuleID bundleIDRegex(Regex regex) { return RuleID(Case::bundleIDRegex, {}, std::move(regex)); }
  static RuleID base() { return RuleID(Case::base, {}, std::nullopt); }
  static RuleID black() { return RuleID(Case::black, {}, std::nullopt); }
  static RuleID system() { return RuleID(Case::system, {}, std::nullopt); }

  Case kind() const { return _case; }
  // The identifier of `bundleID`; empty otherwise.
  const CaseInsensitiveString& identifier() const { return _identifier; }
  // The expression of `bundleIDRegex`; none otherwise.
  const std::optional<Regex>& regex() const { return _regex; }
  // A readable form: the identifier, "*" + expression, "*", "@" or "#".
  std::string description() const;

  friend bool operator==(const RuleID& a, const RuleID& b) {
    if (a._case != b._case) return false;
    if (a._case == Case::bundleID) return a._identifier == b._identifier;
    if (a._case == Case::bundleIDRegex) return a._regex == b._regex;
    return true;
  }

 private:
  RuleID(Case c, CaseInsensitiveString id, std::optional<Regex> regex)
      : _case(c), _identifier(std::move(id)), _regex(std::move(regex)) {}
  Case _case;
  CaseInsensitiveString _identifier;
  std::optional<Regex> _regex;
};

}  // namespace tw

template <>
struct std::hash<tw::RuleID> {
  std::size_t operator()(const tw::RuleID& r) const noexcept {
    std::size_t h = static_cast<std::size_t>(r.kind()) * 0x9e3779b97f4a7c15ULL;
    if (r.kind() == tw::RuleID::Case::bundleID) h ^= std::hash<tw::CaseInsensitiveString>{}(r.identifier());
    if (r.kind() == tw::RuleID::Case::bundleIDRegex) h ^= std::hash<tw::Regex>{}(*r.regex());
    return h;
  }
};
