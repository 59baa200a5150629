// Unrecoverable programming errors (a finder finishing more parts than it declared):
// print the reason and stop the process, as a failed precondition does.
#pragma once

#include <string_view>

namespace tw {

[[noreturn]] void fatalError(std::string_view message);

}  // namespace tw
