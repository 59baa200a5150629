/*
 * Turns an AppFileKind into its text name, with other carrying its own text.
 */
#include "core/foundation/file.h"

namespace tw {

std::string AppFileKind::name() const {
  switch (_case) {
    case Case::other: return _text;
    case Case::log: return "log";
    case Case::cache: return "cache";
    case Case::container: return "container";
    case Case::support: return "support";
    case Case::preference: return "preference";
    case Case::cookie: return "cookie";
    case Case::library: return "library";
    case Case::loginItems: return "loginItems";
    case Case::crashReports: return "crashReports";
    case Case::plugins: return "plugins";
    case Case::shared: return "shared";
    case Case::preferencePanes: return "preferencePanes";
  }
  // Reached only for a value outside the enumerators; it then returns the stored text.
  return _text;
}

}  // namespace tw
