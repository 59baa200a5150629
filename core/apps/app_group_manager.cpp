/*
 * Builds the vendor and group lookups from two YAML documents and answers, for a lower-cased
 * bundle identifier, which vendor and which group it belongs to. decodeGroups turns a document
 * into ordered key and entry pairs, and any shape or parse error empties the whole document. The
 * constructor fills exact identifier sets and "key." prefixes, and sorts the prefixes longest
 * first. getVender tries exact identifiers before prefixes. shared() builds one instance from the
 * bundled resources on its first call.
 */
#include "core/apps/app_group_manager.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "core/foundation/resources.h"

namespace tw {
namespace {

// Thrown by the helpers below when a present value has the wrong node type; decodeGroups catches
// it and drops the whole document, not only the entry.
struct ShapeError {};

// A missing key or an explicit null gives none; a mapping or a sequence throws instead.
std::optional<std::string> optionalText(const YAML::Node& body, const char* key) {
  const YAML::Node value = body[key];
  if (!value || value.IsNull()) return std::nullopt;
  if (!value.IsScalar()) throw ShapeError{};
  return value.Scalar();
}

// Every item must be a scalar: for example ids: [a, [b]] throws, and its document then yields no
// entries.
std::optional<std::vector<std::string>> optionalTexts(const YAML::Node& body, const char* key) {
  const YAML::Node value = body[key];
  if (!value || value.IsNull()) return std::nullopt;
  if (!value.IsSequence()) throw ShapeError{};
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.IsScalar()) throw ShapeError{};
    texts.push_back(item.Scalar());
  }
  return texts;
}

// The entries of a document in order; empty when it is not a mapping of key to
// {domain, name, ids}.
std::vector<std::pair<std::string, DecodableGroup>> decodeGroups(std::string_view text) {
  std::vector<std::pair<std::string, DecodableGroup>> entries;
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (!root.IsMap()) return {};
    for (const auto& entry : root) {
      if (!entry.first.IsScalar()) return {};
      const YAML::Node& body = entry.second;
      DecodableGroup group;
      // A key with no body keeps all three fields none, so the constructor later skips it for
      // lacking name and ids.
      if (!body.IsNull()) {
        if (!body.IsMap()) return {};
        group.domain = optionalText(body, "domain");
        group.name = optionalText(body, "name");
        group.ids = optionalTexts(body, "ids");
      }
      entries.emplace_back(entry.first.Scalar(), std::move(group));
    }
  } catch (const ShapeError&) {
    // Shape errors and YAML parse errors both return no entries, so one malformed entry discards
    // every entry of its document.
    return {};
  } catch (const YAML::Exception&) {
    return {};
  }
  return entries;
}

// A missing resource gives empty text.
std::string resourceText(const char* name, const char* type) {
  auto data = resourceData(name, type);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

}  // namespace

AppGroupManager::AppGroupManager(std::string_view venderDocument, std::string_view groupDocument) {
  for (const auto& [key, entry] : decodeGroups(venderDocument)) {
    // The name must equal a vendor's raw value exactly, case included, or the entry is skipped.
    if (!entry.name || !entry.ids) continue;
    auto vender = appVender(*entry.name);
    if (!vender) continue;
    // A later entry for the same vendor replaces the earlier ids rather than merging them; ids are
    // kept as written and compared with the lower-cased identifier.
    _appVenderIDDict[*vender] = std::unordered_set<std::string>(entry.ids->begin(), entry.ids->end());
    // The trailing "." makes key "com.a" match "com.a.app" but not "com.ab.app"; a repeated prefix
    // keeps its first place and takes the later vendor.
    std::string prefix = key + ".";
    auto same = std::find_if(_venderDomainDict.begin(), _venderDomainDict.end(),
                             [&](const auto& e) { return e.first == prefix; });
    if (same != _venderDomainDict.end()) same->second = *vender;
    else _venderDomainDict.emplace_back(std::move(prefix), *vender);
  }
  // Longest prefix first, so the most specific domain decides.
  std::stable_sort(_venderDomainDict.begin(), _venderDomainDict.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

  // Same rules for groups: entries lacking name or ids, or naming no known group, are skipped, and
  // a repeated group takes the later ids.
  for (const auto& [key, entry] : decodeGroups(groupDocument)) {
    if (!entry.name || !entry.ids) continue;
    auto group = AppGroup::named(*entry.name);
    if (!group) continue;
    std::unordered_set<std::string> ids(entry.ids->begin(), entry.ids->end());
    auto same = std::find_if(_appGroupsIDDict.begin(), _appGroupsIDDict.end(),
                             [&](const auto& e) { return e.first == *group; });
    if (same != _appGroupsIDDict.end()) same->second = std::move(ids);
    else _appGroupsIDDict.emplace_back(*group, std::move(ids));
  }
}

const AppGroupManager& AppGroupManager::shared() {
  static const AppGroupManager instance(resourceText("app_vender", "yaml"), resourceText("app_group", "yaml"));
  return instance;
}

// Exact sets are tried in AppVender order, since the std::map is ordered by the enum. Only then
// are prefixes tried: with "com.a." and "com.a.b.", "com.a.b.x" matches the longer one, which the
// sort placed first.
AppVender AppGroupManager::getVender(const CaseInsensitiveString& id) const {
  const std::string& lower = id.lowercaseString();
  for (const auto& [vender, ids] : _appVenderIDDict) {
    if (ids.count(lower)) return vender;
  }
  for (const auto& [prefix, vender] : _venderDomainDict) {
    if (lower.compare(0, prefix.size(), prefix) == 0) return vender;
  }
  return AppVender::other;
}

// The first group, in document order, whose set holds the identifier wins.
std::optional<AppGroup> AppGroupManager::getGroup(const CaseInsensitiveString& id) const {
  const std::string& lower = id.lowercaseString();
  for (const auto& [group, ids] : _appGroupsIDDict) {
    if (ids.count(lower)) return group;
  }
  return std::nullopt;
}

}  // namespace tw
