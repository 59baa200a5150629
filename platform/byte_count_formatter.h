// Byte counts as the desktop's file-size style shows them: decimal multiples
// (1 KB = 1000 bytes), the unit chosen automatically, "Zero KB" for nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tw::platform {

std::string formatByteCount(std::int64_t bytes);

}  // namespace tw::platform
