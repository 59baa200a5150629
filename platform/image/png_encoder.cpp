/*
 * Encodes a Bitmap as PNG bytes in memory with libpng's simplified write interface. It checks the
 * channel count and pixel buffer size first. It then calls png_image_write_to_memory twice with
 * the same arguments: first with a null buffer to learn the size, then into a string of that size.
 */
#include "platform/image/png_encoder.h"

#include <png.h>

#include <cstring>

namespace tw::platform::image {

std::optional<std::string> encodePng(const Bitmap& bitmap) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  switch (bitmap.channels) {
    case 1: image.format = PNG_FORMAT_GRAY; break;
    case 3: image.format = PNG_FORMAT_RGB; break;
    case 4: image.format = PNG_FORMAT_RGBA; break;
    default: return std::nullopt;
  }
  // The buffer must be packed rows of exactly width×height×channels bytes, for example 2×3 RGB
  // needs 18, because row stride 0 is passed to libpng.
  if (bitmap.width <= 0 || bitmap.height <= 0 ||
      bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * bitmap.channels) {
    return std::nullopt;
  }
  // The first call measures, the second writes.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), 0, nullptr)) return std::nullopt;
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, bitmap.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace tw::platform::image
