/*
 * Compiles ICU regular expressions from UTF-8 text and runs first-match searches with them.
 * compile builds the shared Compiled state once and records the number of the group named "id";
 * every copy of the resulting Regex points at that state, and search builds a fresh ICU matcher
 * over it on each call.
 */
#include "core/rules/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace tw {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  int idGroup = -1;  // number of the group named "id", or -1
};

Regex::Regex(std::string pattern, bool caseInsensitive, std::shared_ptr<const Compiled> compiled)
    : _pattern(std::move(pattern)), _caseInsensitive(caseInsensitive), _compiled(std::move(compiled)) {}

std::optional<Regex> Regex::compile(std::string_view pattern, bool caseInsensitive, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(
      icu::RegexPattern::compile(text, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  // A failed status or a null pattern both count as failure; the error text is ICU's error name,
  // with the parse offset appended when ICU reports one.
  if (U_FAILURE(status) || !compiled->pattern) {
    if (error) {
      *error = u_errorName(status);
      if (parseError.offset >= 0) *error += " at offset " + std::to_string(parseError.offset);
    }
    return std::nullopt;
  }
  UErrorCode groupStatus = U_ZERO_ERROR;
  int32_t group = compiled->pattern->groupNumberFromName("id", -1, groupStatus);
  // A pattern without a group named "id" fails this lookup and keeps -1, which hasIDGroup and
  // search read as having no owner group.
  if (U_SUCCESS(groupStatus)) compiled->idGroup = group;
  return Regex(std::string(pattern), caseInsensitive, std::move(compiled));
}

// Group 0 is the whole match, so only a positive number names a real group.
bool Regex::hasIDGroup() const { return _compiled && _compiled->idGroup > 0; }

std::optional<Regex::Match> Regex::search(std::string_view text) const {
  if (!_compiled) return std::nullopt;
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(_compiled->pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  Match match;
  // start is -1 when the group took no part in the match: with "(?<id>foo)?bar", searching "bar"
  // gives a match with no id, while "foobar" gives id "foo".
  if (_compiled->idGroup > 0 && matcher->start(_compiled->idGroup, status) >= 0 && U_SUCCESS(status)) {
    icu::UnicodeString captured = matcher->group(_compiled->idGroup, status);
    if (U_SUCCESS(status)) {
      std::string utf8;
      captured.toUTF8String(utf8);
      match.id = std::move(utf8);
    }
  }
  return match;
}

}  // namespace tw
