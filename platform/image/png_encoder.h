// PNG encoding of the image service's bitmaps, for showing thumbnails in a page.
#pragma once

#include <optional>
#include <string>

#include "platform/image/image_service.h"

namespace tw::platform::image {

// The bitmap (gray, RGB or RGBA) as a PNG file's bytes; none when it is empty or
// malformed.
std::optional<std::string> encodePng(const Bitmap& bitmap);

}  // namespace tw::platform::image
