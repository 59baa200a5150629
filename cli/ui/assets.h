// The files of the page of `tidewell ui`, compiled in from cli/ui/assets/.
#pragma once

#include <string_view>

namespace tw::cli::ui::assets {

std::string_view page_html();
std::string_view page_script();
std::string_view page_style();

}  // namespace tw::cli::ui::assets
