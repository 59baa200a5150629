// PNG files as the image service reads them. Where both decoders read a file, the direct
// decoder's pixels must be exactly libpng's (a difference is a fault of ours), in colour
// and in gray.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/image/png_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool gray : {false, true}) {
    auto direct = tw::platform::image::testing::decodePngDirect(bytes, gray);
    if (!direct) continue;
    auto reference = tw::platform::image::testing::decodePngWithLibpng(bytes, gray);
    if (!reference) continue;  // libpng refuses some malformed files the direct decoder reads
    if (reference->width != direct->width || reference->height != direct->height ||
        reference->pixels != direct->pixels) {
      std::abort();
    }
  }
  (void)tw::platform::image::decodePng(bytes, true);
  (void)tw::platform::image::pngExifBlock(bytes);
  return 0;
}
