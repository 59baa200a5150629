/*
 * Turns the texts of the rule document into typed values. Rule keys become RuleIDs, path
 * components become Matchers, "[priority:]root/…" texts become PathMatchers anchored at a folder
 * from PatternRoots, and kind names become AppFileKinds. Descriptions give the reverse direction.
 * PatternRoots::current resolves the root keywords once, including a search for the per-user
 * temporary folder on a prepared volume. Each parser returns nullopt on rejection and, when given
 * an error string, stores the reason in it.
 */
#include "core/rules/rule_parsing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/foundation/text_pieces.h"
#include "platform/locations.h"

namespace tw {
namespace {

// Lookup is exact and case-sensitive; any other name becomes an `other` kind carrying that name.
constexpr std::array<std::pair<std::string_view, AppFileKind::Case>, 12> kKindNames = {{
    {"log", AppFileKind::Case::log},
    {"cache", AppFileKind::Case::cache},
    {"container", AppFileKind::Case::container},
    {"support", AppFileKind::Case::support},
    {"preference", AppFileKind::Case::preference},
    {"cookie", AppFileKind::Case::cookie},
    {"library", AppFileKind::Case::library},
    {"loginItems", AppFileKind::Case::loginItems},
    {"crashReports", AppFileKind::Case::crashReports},
    {"plugins", AppFileKind::Case::plugins},
    {"shared", AppFileKind::Case::shared},
    {"preferencePanes", AppFileKind::Case::preferencePanes},
}};

// ruleCategoryName indexes this array by the category's numeric value, and ruleCategory maps
// position i back through kAllRuleCategories[i], so both orders are tied to this one.
constexpr std::array<std::string_view, kRuleCategoryCount> kCategoryNames = {
    "caches", "logs", "support", "library", "loginItems", "crashReports", "plugins", "shared", "preferencePanes"};

// Empty pieces are dropped, so "/a//b/" gives a and b, and a leading slash leaves no empty first
// piece.
std::vector<std::string_view> splitPath(std::string_view text) { return nonEmptyPieces(text, '/'); }

// The parent of the per-user temporary folder: on a prepared volume the per-user
// folder below /private/var/folders (folders/xx/yyyy, holding "T") that belongs to the
// owner of the home folder, as the system lays it out. The live Linux system has no
// such folder (its temporary folder is shared, or lies anywhere $TMPDIR says): none.
std::optional<std::string> temporaryFolderParent(const std::string& home) {
  // With no parent found, "Tmp/" patterns are rejected later with their own message.
  if (platform::Locations::isLiveRoot()) return std::nullopt;
  struct stat owner {};
  // The home folder's owner uid is what the candidate folders are compared against; if home cannot
  // be stat'ed there is no answer.
  if (::stat(home.c_str(), &owner) != 0) return std::nullopt;
  // lstat is used, so a symbolic link to a folder does not count as a folder.
  auto isFolder = [](const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  const std::string folders = platform::Locations::system("/private/var/folders");
  // Names are sorted so the first match does not depend on readdir order. An unreadable folder
  // yields no names.
  auto sortedSubfolders = [&](const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        struct stat st {};
        if (name != "." && name != ".." && isFolder(path + "/" + name, st)) names.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // Two levels are searched, bucket then user folder. The first folder in sorted order that is
  // owned by home's owner and holds a "T" folder wins.
  for (const auto& bucket : sortedSubfolders(folders)) {
    for (const auto& user : sortedSubfolders(folders + "/" + bucket)) {
      const std::string candidate = folders + "/" + bucket + "/" + user;
      struct stat st {}, temporary {};
      if (isFolder(candidate, st) && st.st_uid == owner.st_uid && isFolder(candidate + "/T", temporary)) {
        return candidate;
      }
    }
  }
  return std::nullopt;
}

// An empty prefix is not digits, so ":x" carries no priority.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view ruleCategoryName(RuleCategory category) { return kCategoryNames[static_cast<std::size_t>(category)]; }

std::optional<RuleCategory> ruleCategory(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryNames.size(); ++i) {
    if (kCategoryNames[i] == name) return kAllRuleCategories[i];
  }
  return std::nullopt;
}

std::string RuleID::description() const {
  switch (_case) {
    case Case::bundleID: return _identifier.origin();
    case Case::bundleIDRegex: return "*" + _regex->pattern();
    case Case::base: return "*";
    case Case::black: return "@";
    case Case::system: return "#";
  }
  return {};
}

std::string Matcher::description() const {
  switch (_case) {
    case Case::string: return _name.origin();
    case Case::regex: return _regex->pattern();
    case Case::any: return "*";
    case Case::id: return "**";
  }
  return {};
}

PatternRoots PatternRoots::current() {
  PatternRoots roots;
  roots.fileSystemRoot = platform::Locations::system("/");
  roots.home = platform::Locations::home();
  // A home of "/" gives "/Library" instead of "//Library".
  roots.library = roots.home == "/" ? std::string("/Library") : roots.home + "/Library";
  roots.temporaryParent = temporaryFolderParent(roots.home);
  return roots;
}

std::optional<RuleID> parseRuleID(std::string_view key, std::string* error) {
  if (key.empty()) {
    if (error) *error = "empty rule key";
    return std::nullopt;
  }
  // The one-character keys are tested before the '*' prefix, so a lone "*" is the base rule and
  // not an empty identifier pattern.
  if (key == "*") return RuleID::base();
  if (key == "@") return RuleID::black();
  if (key == "#") return RuleID::system();
  if (key.front() == '*') {
    std::string why;
    // The rest of the key is anchored at both ends. The same flag is passed as in parseMatcher,
    // whose header says expressions ignore letter case.
    auto regex = Regex::compile("^" + std::string(key.substr(1)) + "$", true, &why);
    if (!regex) {
      if (error) *error = "identifier pattern does not compile (" + why + ")";
      return std::nullopt;
    }
    return RuleID::bundleIDRegex(std::move(*regex));
  }
  return RuleID::bundleID(CaseInsensitiveString(key));
}

std::optional<Matcher> parseMatcher(std::string_view component, std::string* error) {
  if (component.empty()) {
    if (error) *error = "empty path component";
    return std::nullopt;
  }
  // "**" is tested before the '*' prefix, so it is never compiled as "^*$".
  if (component == "*") return Matcher::any();
  if (component == "**") return Matcher::id();
  std::optional<std::string> expression;
  // A '*' prefix is anchored at both ends, so "*com\.x.*" becomes "^com\.x.*$". A '^' text is used
  // as written, with no "$" added.
  if (component.front() == '*') expression = "^" + std::string(component.substr(1)) + "$";
  else if (component.front() == '^') expression = std::string(component);
  if (!expression) return Matcher::string(CaseInsensitiveString(component));

  std::string why;
  auto regex = Regex::compile(*expression, true, &why);
  if (!regex) {
    if (error) *error = "component \"" + std::string(component) + "\" does not compile as an expression (" + why + ")";
    return std::nullopt;
  }
  return Matcher::regex(std::move(*regex));
}

std::optional<PathMatcher> parsePathMatcher(std::string_view text, std::int64_t defaultPriority,
                                            const PatternRoots& roots, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<PathMatcher> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };

  // "^(\d+):(.+)$": a priority before the first colon.
  PathMatcher result;
  result.priority = defaultPriority;
  std::string_view pattern = text;
  std::size_t colon = text.find(':');
  // A priority needs only digits before the first colon and at least one character after it.
  // "10:Home/x" gives priority 10 and pattern "Home/x". "Home/a:b" has no priority. "12:" alone is
  // kept whole and later fails as an unknown root.
  if (colon != std::string_view::npos && colon + 1 < text.size() && allDigits(text.substr(0, colon))) {
    std::string_view digits = text.substr(0, colon);
    std::int64_t priority = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), priority);
    // Digits that overflow int64, such as twenty nines, reject the whole pattern instead of
    // falling back to the default priority.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return fail("priority " + std::string(digits) + " is out of range");
    }
    result.priority = priority;
    pattern = text.substr(colon + 1);
  }

  std::vector<std::string_view> pieces = splitPath(pattern);
  // An absolute pattern has no keyword piece. "/" or "///" leaves no pieces and is rejected.
  if (!pattern.empty() && pattern.front() == '/') {
    if (pieces.empty()) return fail("the pattern names no file below \"/\"");
    result.root = platform::URL::fileURL(roots.fileSystemRoot, true);
  } else {
    if (pieces.empty()) return fail("empty pattern");
    std::string_view keyword = pieces.front();
    std::optional<std::string> root;
    // Root keywords are matched case-sensitively, so "home/x" is an unknown root.
    if (keyword == "Home") {
      root = roots.home;
    } else if (keyword == "Lib") {
      if (!roots.library) return fail("the user's Library folder is unknown");
      root = roots.library;
    } else if (keyword == "Tmp") {
      if (!roots.temporaryParent) return fail("the per-user temporary folder is unknown");
      root = roots.temporaryParent;
    } else {
      return fail("unknown root \"" + std::string(keyword) +
                  "\" (a pattern starts with \"/\", \"Home/\", \"Lib/\" or \"Tmp/\")");
    }
    // "Home" or "Home/" alone names nothing below the root and is rejected.
    if (pieces.size() < 2) return fail("the pattern names no file below \"" + std::string(keyword) + "\"");
    result.root = platform::URL::fileURL(*root, true);
    pieces.erase(pieces.begin());
  }

  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto matcher = parseMatcher(pieces[i], error);
    if (!matcher) return std::nullopt;
    if (i + 1 == pieces.size()) result.nameMatcher = std::move(*matcher);
    else result.pathMatchers.push_back(std::move(*matcher));
  }
  return result;
}

AppFileKind parseKind(std::string_view name) {
  for (const auto& [text, kind] : kKindNames) {
    if (text == name) return AppFileKind(kind);
  }
  return AppFileKind::other(std::string(name));
}

bool isKnownKindName(std::string_view name) {
  return std::any_of(kKindNames.begin(), kKindNames.end(), [&](const auto& entry) { return entry.first == name; });
}

// The code times ten, plus one in support, gives these priorities: identifier 40/41, family 30/31,
// black 20/21, base 10/11, system 90/91.
std::int64_t defaultPriority(RuleID::Case rule, RuleCategory category) {
  std::int64_t code = 0;
  switch (rule) {
    case RuleID::Case::bundleID: code = 4; break;
    case RuleID::Case::bundleIDRegex: code = 3; break;
    case RuleID::Case::base: code = 1; break;
    case RuleID::Case::black: code = 2; break;
    case RuleID::Case::system: code = 9; break;
  }
  return code * 10 + (category == RuleCategory::support ? 1 : 0);
}

}  // namespace tw
