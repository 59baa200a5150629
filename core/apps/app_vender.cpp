/*
 * Maps vendors and named product groups to and from their display texts through two fixed tables,
 * each searched linearly in both directions. A group of Case::other carries its own name and URL
 * and has no table entry.
 */
#include "core/apps/app_vender.h"

#include <array>
#include <utility>

namespace tw {
namespace {

// One row for each of the 18 AppVender enumerators, so appVender(rawValue(v)) gives back v; the
// size must match the row count.
constexpr std::array<std::pair<AppVender, std::string_view>, 18> kVenders = {{
    {AppVender::adobe, "Adobe"},
    {AppVender::apple, "Apple"},
    {AppVender::box, "Box"},
    {AppVender::cleverFiles, "CleverFiles"},
    {AppVender::corel, "Corel"},
    {AppVender::devonThink, "DEVONthink"},
    {AppVender::norvane, "Norvane"},
    {AppVender::dymo, "DYMO"},
    {AppVender::epson, "Epson"},
    {AppVender::google, "Google"},
    {AppVender::intego, "Intego"},
    {AppVender::jetBrains, "JetBrains"},
    {AppVender::microsoft, "Microsoft"},
    {AppVender::obdev, "Objective Development"},
    {AppVender::skylum, "Skylum"},
    {AppVender::wacom, "Wacom"},
    {AppVender::wondershare, "Wondershare"},
    {AppVender::other, "Other"},
}};

// There is no row for Case::other, so named() never produces an other group, and groupName must
// treat it apart.
constexpr std::array<std::pair<AppGroup::Case, std::string_view>, 16> kGroupNames = {{
    {AppGroup::Case::cleverFiles, "CleverFiles"},
    {AppGroup::Case::adobeCommon, "Creative Cloud"},
    {AppGroup::Case::flashPlayer, "Flash Player"},
    {AppGroup::Case::box, "Box"},
    {AppGroup::Case::corel, "Corel"},
    {AppGroup::Case::devonThink, "DEVONthink"},
    {AppGroup::Case::dymo, "DYMO"},
    {AppGroup::Case::epson, "Epson"},
    {AppGroup::Case::intego, "Intego"},
    {AppGroup::Case::microsoftOffice, "Microsoft Office"},
    {AppGroup::Case::skylum, "Skylum"},
    {AppGroup::Case::wacom, "Wacom"},
    {AppGroup::Case::drFone, "Dr.Fone"},
    {AppGroup::Case::bitdefender, "Bitdefender"},
    {AppGroup::Case::anaconda, "Anaconda-Navigator"},
    {AppGroup::Case::sophos, "Sophos"},
}};

}  // namespace

std::string_view rawValue(AppVender vender) {
  for (const auto& [v, text] : kVenders) {
    if (v == vender) return text;
  }
  // Reached only for a value outside the enumerators, since every one of them has a row.
  return "Other";
}

// Exact comparison: "adobe" or "Adobe " gives none; only "Adobe" gives adobe.
std::optional<AppVender> appVender(std::string_view text) {
  for (const auto& [v, raw] : kVenders) {
    if (raw == text) return v;
  }
  return std::nullopt;
}

std::optional<AppGroup> AppGroup::named(std::string_view name) {
  for (const auto& [c, text] : kGroupNames) {
    if (text == name) return AppGroup(c);
  }
  return std::nullopt;
}

// An other group shows the name it was made with; a named group shows its table text, so
// named(groupName()) returns the same case.
std::string AppGroup::groupName() const {
  if (_case == Case::other) return _name;
  for (const auto& [c, text] : kGroupNames) {
    if (c == _case) return std::string(text);
  }
  return _name;
}

}  // namespace tw
