// PNG decoding for the image service: full size, 8 bits, transparent areas composed
// over white, handed over as RGB or straight as gray (the service's one luma formula).
// The common layouts (8-bit gray, gray+alpha, RGB, RGBA and palette, not interlaced)
// are read by a direct decoder over libdeflate, which inflates about twice as fast as
// zlib; everything else, and anything the direct decoder refuses, goes through libpng.
// Where both read a file they give the same pixels (the direct decoder also reads a few
// malformed files libpng refuses); neither verifies checksums (a damaged file gives
// wrong pixels at worst) nor applies gamma.
#pragma once

#include <optional>
#include <string_view>

#include "platform/image/image_service.h"

namespace tw::platform::image {

std::optional<Bitmap> decodePng(std::string_view bytes, bool gray);

// The body of the PNG's first "eXIf" chunk (EXIF data from its TIFF header on),
// wherever it stands in the file; none when there is none.
std::optional<std::string_view> pngExifBlock(std::string_view bytes);

namespace testing {
// Each decoder alone: the direct one answers none for what it leaves to libpng.
std::optional<Bitmap> decodePngDirect(std::string_view bytes, bool gray);
std::optional<Bitmap> decodePngWithLibpng(std::string_view bytes, bool gray);
}  // namespace testing

}  // namespace tw::platform::image
