/*
 * Builds the rule set from a rule document. load decodes the text into key/body entries and parses
 * each key into a RuleID. For identifier and identifier-pattern keys it also records extra
 * identifiers and an organisation. Each body becomes a Rule whose categories hold parsed path
 * matchers. _rules keeps document order while _ruleIndex maps each RuleID to its slot, so a
 * repeated key replaces its rule in place. shared() lazily builds one set per system layout from
 * an encrypted resource, and any failure along the way leaves that set empty.
 */
#include "core/rules/rule_manager.h"

#include <algorithm>
#include <unordered_set>

#include "core/foundation/resources.h"
#include "core/rules/aes_helper.h"
#include "core/rules/rule_document.h"

namespace tw {
namespace {

// An absent id list stays absent rather than becoming an empty list, so extraInfo's take() can
// skip it.
ExtraInfo makeExtraInfo(const DecodableRule& body) {
  ExtraInfo info;
  if (body.ids) {
    info.ids.emplace();
    for (const auto& id : *body.ids) info.ids->emplace_back(id);
  }
  if (body.organization) info.organization = CaseInsensitiveString(*body.organization);
  return info;
}

// Patterns that fail to parse are dropped one by one; the rest of their kind survive.
Rule makeRule(const RuleID& id, const DecodableRule& body, const PatternRoots& roots) {
  Rule rule;
  for (RuleCategory category : kAllRuleCategories) {
    const auto& decoded = body.categories[static_cast<std::size_t>(category)];
    if (!decoded) continue;
    KindPatterns patterns;
    // The rule kind and category give the base priority, for example 41 for an identifier rule in
    // support; a "digits:" prefix in a pattern overrides it.
    std::int64_t priority = defaultPriority(id.kind(), category);
    for (const auto& [kindName, texts] : *decoded) {
      std::vector<PathMatcher> matchers;
      for (const auto& text : texts) {
        if (auto matcher = parsePathMatcher(text, priority, roots)) matchers.push_back(std::move(*matcher));
      }
      AppFileKind kind = parseKind(kindName);
      auto same = std::find_if(patterns.begin(), patterns.end(), [&](const auto& entry) { return entry.first == kind; });
      // A kind already seen in this category takes the newer matchers in its first slot, so kinds
      // keep first-seen order.
      if (same != patterns.end()) same->second = std::move(matchers);
      else patterns.emplace_back(std::move(kind), std::move(matchers));
    }
    rule.category(category) = std::move(patterns);
  }
  return rule;
}

}  // namespace

RuleManager::RuleManager(std::string_view documentText, const PatternRoots& roots) { load(documentText, roots); }

RuleManager RuleManager::fromEncrypted(const std::vector<std::uint8_t>& data, const PatternRoots& roots) {
  RuleManager manager;
  // A decryption failure returns the default-constructed, empty manager.
  if (auto text = AESHelper::shared().decryptText(data)) manager.load(*text, roots);
  return manager;
}

const RuleManager& RuleManager::shared() { return shared(platform::systemLayout()); }

const RuleManager& RuleManager::shared(platform::SystemLayout layout) {
  // A missing resource also gives an empty set; fromEncrypted is called with the default pattern
  // roots.
  auto load = [](const char* name) {
    auto data = resourceData(name, "txt");
    return data ? fromEncrypted(*data) : RuleManager();
  };
  // Each function-local static is built on the first call for its layout. Every layout other than
  // linuxSystem shares the macOS set.
  if (layout == platform::SystemLayout::linuxSystem) {
    static const RuleManager linuxRules = load("linuxRuleInfo");
    return linuxRules;
  }
  static const RuleManager macRules = load("ruleInfo");
  return macRules;
}

void RuleManager::load(std::string_view documentText, const PatternRoots& roots) {
  auto entries = decodeRuleDocument(documentText);
  // An undecodable document adds nothing.
  if (!entries) return;
  for (const auto& [key, body] : *entries) {
    auto id = parseRuleID(key);
    // A key that does not parse is skipped, and the rest of the document still loads.
    if (!id) continue;
    // Base, black and system keys record no extra info but still get a rule below. A repeated
    // exact identifier overwrites its info. A repeated pattern keeps its first position in
    // _regexExtraInfos.
    if (id->kind() == RuleID::Case::bundleID) {
      _extraInfos[id->identifier()] = makeExtraInfo(body);
    } else if (id->kind() == RuleID::Case::bundleIDRegex) {
      auto same = std::find_if(_regexExtraInfos.begin(), _regexExtraInfos.end(),
                               [&](const auto& entry) { return entry.first == *id->regex(); });
      if (same != _regexExtraInfos.end()) same->second = makeExtraInfo(body);
      else _regexExtraInfos.emplace_back(*id->regex(), makeExtraInfo(body));
    }
    Rule rule = makeRule(*id, body, roots);
    // On a repeated key the index and the stored RuleID stay those of the first occurrence; only
    // the Rule body is replaced.
    auto [position, inserted] = _ruleIndex.try_emplace(*id, _rules.size());
    if (inserted) _rules.emplace_back(std::move(*id), std::move(rule));
    else _rules[position->second].second = std::move(rule);
  }
}

const Rule* RuleManager::rule(const RuleID& id) const {
  auto it = _ruleIndex.find(id);
  return it == _ruleIndex.end() ? nullptr : &_rules[it->second].second;
}

std::pair<std::vector<CaseInsensitiveString>, std::optional<CaseInsensitiveString>> RuleManager::extraInfo(
    std::string_view bundleID) const {
  std::unordered_set<CaseInsensitiveString> ids;
  std::optional<CaseInsensitiveString> organization;
  // Identifiers accumulate across every matching info, but the organisation is overwritten each
  // time, even with an empty one. The last matching pattern in document order wins over earlier
  // patterns. The exact key, taken last, wins over all patterns, and an exact key with no
  // organisation clears it.
  auto take = [&](const ExtraInfo& info) {
    if (info.ids) ids.insert(info.ids->begin(), info.ids->end());
    organization = info.organization;
  };
  for (const auto& [expression, info] : _regexExtraInfos) {
    if (expression.findsMatch(bundleID)) take(info);
  }
  auto exact = _extraInfos.find(CaseInsensitiveString(bundleID));
  if (exact != _extraInfos.end()) take(exact->second);
  // Copied from the unordered set, so the order is unspecified.
  return {std::vector<CaseInsensitiveString>(ids.begin(), ids.end()), std::move(organization)};
}

}  // namespace tw
