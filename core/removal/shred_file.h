// Shredding one path as the user, falling back to the privileged helper when that
// fails. Returns at once; `complete` is called later on the main queue, exactly once.
#pragma once

#include <functional>
#include <string>

namespace tw {

void shredFile(const std::string& path, std::function<void(bool)> complete);

}  // namespace tw
