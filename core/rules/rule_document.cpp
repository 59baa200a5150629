/*
 * Decodes the rule document's YAML into DecodableRule entries in document order. The local helpers
 * check each node's shape and throw ShapeError on a mismatch; decodeRuleDocument catches that
 * error, and YAML parse errors, and returns no result at all.
 */
#include "core/rules/rule_document.h"

#include <yaml-cpp/yaml.h>

#include "core/rules/rule.h"

namespace tw {
namespace {

struct ShapeError {};

std::string text(const YAML::Node& node) {
  // Numbers and booleans are YAML scalars too, so they pass as text.
  if (!node.IsScalar()) throw ShapeError{};
  return node.Scalar();
}

std::vector<std::string> texts(const YAML::Node& node) {
  if (!node.IsSequence()) throw ShapeError{};
  std::vector<std::string> result;
  result.reserve(node.size());
  for (const auto& item : node) result.push_back(text(item));
  return result;
}

DecodableCategory category(const YAML::Node& node) {
  if (!node.IsMap()) throw ShapeError{};
  DecodableCategory result;
  for (const auto& entry : node) {
    std::string kind = text(entry.first);
    // A kind written without a list is not a list of texts: the document fails.
    result.emplace_back(std::move(kind), texts(entry.second));
  }
  return result;
}

DecodableRule rule(const YAML::Node& body) {
  DecodableRule result;
  // Sized to the category count so every RuleCategory index is valid, even for a rule whose body
  // is empty.
  result.categories.resize(kRuleCategoryCount);
  if (body.IsNull()) return result;
  if (!body.IsMap()) throw ShapeError{};
  for (const auto& entry : body) {
    std::string key = text(entry.first);
    const YAML::Node& value = entry.second;
    if (value.IsNull()) continue;  // an optional key written without a value
    if (key == "ids") {
      result.ids = texts(value);
    } else if (key == "organization") {
      result.organization = text(value);
    } else if (auto c = ruleCategory(key)) {
      result.categories[static_cast<std::size_t>(*c)] = category(value);
    }
  }
  return result;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, DecodableRule>>> decodeRuleDocument(std::string_view documentText) {
  try {
    YAML::Node root = YAML::Load(std::string(documentText));
    std::vector<std::pair<std::string, DecodableRule>> entries;
    if (root.IsNull()) return entries;
    if (!root.IsMap()) return std::nullopt;
    // A rule key written twice yields two entries; nothing here merges them.
    for (const auto& entry : root) entries.emplace_back(text(entry.first), rule(entry.second));
    return entries;
  } catch (const ShapeError&) {
    return std::nullopt;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

}  // namespace tw
