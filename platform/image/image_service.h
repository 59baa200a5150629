// The image service: small thumbnails and grayscale bitmaps with shrink-on-load
// (JPEG, WebP and HEIC decode at a fraction of their size, embedded thumbnails are
// used when present), the EXIF capture time, and the list of type identifiers
// the service decodes. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::image {

struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 gray, 3 RGB, 4 RGBA; 8 bits each, rows packed
  std::vector<std::uint8_t> pixels;
};

// The type identifiers (see type_identifier.h) of the formats this service
// decodes, fetched once per process.
const std::vector<std::string>& decodableTypeIdentifiers();
// Whether `type` is among them, asked without opening libvips for JPEG, PNG and
// types that are no image at all.
bool isDecodableType(std::string_view type);

// A thumbnail of the first image of the file, its longer side at most
// `maxPixelSize`, turned upright by its EXIF orientation. None when the file
// cannot be decoded.
std::optional<Bitmap> createThumbnail(const std::string& path, int maxPixelSize);

// The thumbnail of longer side `width`, stretched (aspect ratio not kept) to
// `width` x `height` 8-bit gray pixels, row by row. None when it cannot be decoded.
std::optional<std::vector<std::uint8_t>> createGrayscaleImage(const std::string& path, int width, int height);

// The same gray pixels and the image's EXIF "DateTimeOriginal" text, read
// together (a JPEG's header is parsed once).
struct GrayscaleImage {
  std::vector<std::uint8_t> pixels;
  std::optional<std::string> dateTimeOriginal;
};
std::optional<GrayscaleImage> createGrayscaleImageWithDate(const std::string& path, int width, int height);

// The EXIF "DateTimeOriginal" text of the image ("yyyy:MM:dd HH:mm:ss"), if any.
std::optional<std::string> exifDateTimeOriginal(const std::string& path);

}  // namespace tw::platform::image
