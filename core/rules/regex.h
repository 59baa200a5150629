// A compiled regular expression (ICU syntax) shared by value. Two expressions are
// equal when their pattern texts and options are equal, so they can key hash maps.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class Regex {
 public:
  // The first match of a search: the text of the group named "id" when the
  // expression has one and it took part in the match.
  struct Match {
    std::optional<std::string> id;
  };

  // None when the pattern does not compile; `error` then says why.
  static std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive, std::string* error = nullptr);

  const std::string& pattern() const { return _pattern; }
  bool isCaseInsensitive() const { return _caseInsensitive; }
  bool hasIDGroup() const;

  // Searches all of `text` (UTF-8) for the first match.
  std::optional<Match> search(std::string_view text) const;
  bool findsMatch(std::string_view text) const { return search(text).has_value(); }

  friend bool operator==(const Regex& a, const Regex& b) {
    return a._caseInsensitive == b._caseInsensitive && a._pattern == b._pattern;
  }

 private:
  struct Compiled;
  Regex(std::string pattern, bool caseInsensitive, std::shared_ptr<const Compiled> compiled);

  std::string _pattern;
  bool _caseInsensitive = false;
  std::shared_ptr<const Compiled> _compiled;
};

}  // namespace tw

template <>
struct std::hash<tw::Regex> {
  std::size_t operator()(const tw::Regex& r) const noexcept {
    return std::hash<std::string>{}(r.pattern()) ^ static_cast<std::size_t>(r.isCaseInsensitive());
  }
};
