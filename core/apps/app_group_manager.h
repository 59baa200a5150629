// Which vendor and which product group an application belongs to, by bundle
// identifier, from the vendor and group documents shipped with the library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/apps/app_vender.h"
#include "core/foundation/case_insensitive_string.h"

namespace tw {

// One entry of either document.
struct DecodableGroup {
  std::optional<std::string> domain;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> ids;
};

class AppGroupManager {
 public:
  // Loaded from the resources "app_vender.yaml" and "app_group.yaml" on first use.
  static const AppGroupManager& shared();

  // From the two documents' texts; a document that is missing or not of the expected
  // shape contributes nothing.
  AppGroupManager(std::string_view venderDocument, std::string_view groupDocument);

  // The listed vendor of `id` (lower-cased), else the vendor whose identifier prefix it
  // starts with (the longest such prefix), else `other`.
  AppVender getVender(const CaseInsensitiveString& id) const;
  // The group whose list holds `id` (lower-cased); none when no list does.
  std::optional<AppGroup> getGroup(const CaseInsensitiveString& id) const;

 private:
  std::map<AppVender, std::unordered_set<std::string>> _appVenderIDDict;
  std::vector<std::pair<std::string, AppVender>> _venderDomainDict;  // prefix (with ".") → vendor
  std::vector<std::pair<AppGroup, std::unordered_set<std::string>>> _appGroupsIDDict;
};

}  // namespace tw
