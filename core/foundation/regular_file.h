// Reading a small file that a scan comes across (the platform's one reader).
#pragma once

#include "platform/regular_file.h"

namespace tw {

using platform::readRegularFile;

}  // namespace tw
