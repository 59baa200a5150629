// Vendors and product families that applications are shown and cleaned under.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace tw {

enum class AppVender {
  adobe, apple, box, cleverFiles, corel, devonThink, norvane, dymo, epson, google,
  intego, jetBrains, microsoft, obdev, skylum, wacom, wondershare, other
};

// "Adobe", "Objective Development", ... as shown and as written in the vendor document.
std::string_view rawValue(AppVender vender);
// Exact (case-sensitive) comparison with the raw values; none for any other text.
std::optional<AppVender> appVender(std::string_view rawValue);

class AppGroup {
 public:
  enum class Case {
    other, cleverFiles, adobeCommon, flashPlayer, box, corel, devonThink, dymo, epson, intego,
    microsoftOffice, skylum, wacom, drFone, bitdefender, anaconda, sophos
  };

  AppGroup(Case c) : _case(c) {}  // NOLINT: a named group converts implicitly
  // A group callers make themselves; never produced by the documents.
  static AppGroup other(std::string name, std::optional<platform::URL> url = std::nullopt) {
    AppGroup g(Case::other);
    g._name = std::move(name);
    g._url = std::move(url);
    return g;
  }
  // The named group whose groupName is exactly `name`; none otherwise.
  static std::optional<AppGroup> named(std::string_view name);

  Case kind() const { return _case; }
  const std::optional<platform::URL>& url() const { return _url; }
  // The text shown for the group: "Creative Cloud", "Microsoft Office", ... or the
  // text of `other`.
  std::string groupName() const;

  friend bool operator==(const AppGroup& a, const AppGroup& b) {
    return a._case == b._case && (a._case != Case::other || (a._name == b._name && a._url == b._url));
  }

 private:
  Case _case;
  std::string _name;
  std::optional<platform::URL> _url;
};

}  // namespace tw

template <>
struct std::hash<tw::AppGroup> {
  std::size_t operator()(const tw::AppGroup& g) const noexcept {
    std::size_t h = static_cast<std::size_t>(g.kind());
    if (g.kind() == tw::AppGroup::Case::other) h ^= std::hash<std::string>{}(g.groupName()) * 31;
    return h;
  }
};
