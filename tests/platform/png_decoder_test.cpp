#include "platform/image/png_decoder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/image/image_service.h"
#include "tests/support/temp_dir.h"

namespace tw::platform::image {
namespace {

struct PngLayoutCase {
  const char* name;
  int colorType;
  int depth;
  int filter;  // a PNG_FILTER_* mask for the writer
  bool interlaced = false;
  bool transparency = false;  // tRNS: palette alphas, or a colour key
  bool directDecodes = true;  // a layout the direct decoder takes on
};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
void flushNothing(png_structp) {}

// A 37 x 23 picture of noisy gradients (odd sizes and noise exercise every filter's
// edges), with partly transparent pixels where the layout has alpha; `exif` is stored
// as an eXIf chunk after the image data when given.
std::string encodePng(const PngLayoutCase& layout, const std::string& exif = {}) {
  const int width = 37, height = 23;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, width, height, layout.depth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, layout.filter);
  std::vector<png_color> palette(16);
  std::vector<png_byte> alphas(16);
  for (int i = 0; i < 16; ++i) {
    palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 13), static_cast<png_byte>(i * 7)};
    alphas[i] = static_cast<png_byte>(i < 10 ? 255 - i * 25 : 255);
  }
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette.data(), 16);
    if (layout.transparency) png_set_tRNS(png, info, alphas.data(), 10, nullptr);
  } else if (layout.transparency) {
    png_color_16 key{};
    key.gray = key.red = key.green = key.blue = 40;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const int bytesPerSample = layout.depth == 16 ? 2 : 1;
  const int maximum = layout.colorType == PNG_COLOR_TYPE_PALETTE ? 15 : (1 << std::min(layout.depth, 8)) - 1;
  std::mt19937 noise(7);
  std::vector<std::vector<png_byte>> rows(height);
  for (int y = 0; y < height; ++y) {
    std::vector<int> samples;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        int value = (x * 7 + y * 11 + c * 50 + static_cast<int>(noise() % 9)) % (maximum + 1);
        const bool alpha = (layout.colorType & PNG_COLOR_MASK_ALPHA) && c == channels - 1;
        if (alpha) value = (x + y) % 4 == 0 ? 255 : (x * 13 + y * 5) % 256;
        samples.push_back(value);
      }
    }
    auto& row = rows[y];
    if (layout.depth < 8) {
      row.assign((samples.size() * layout.depth + 7) / 8, 0);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t bit = i * layout.depth;
        row[bit / 8] |= static_cast<png_byte>(samples[i] << (8 - layout.depth - bit % 8));
      }
    } else {
      for (int value : samples) {
        if (bytesPerSample == 2) row.push_back(static_cast<png_byte>(value));  // high byte
        row.push_back(static_cast<png_byte>(layout.colorType == PNG_COLOR_TYPE_PALETTE ? value : value * 3));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  if (!exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(exif.data())));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

const PngLayoutCase kLayouts[] = {
    {"gray, no filter", PNG_COLOR_TYPE_GRAY, 8, PNG_FILTER_NONE},
    {"gray, sub", PNG_COLOR_TYPE_GRAY, 8, PNG_FILTER_SUB},
    {"gray+alpha, average", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_FILTER_AVG},
    {"gray+alpha, paeth", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_FILTER_PAETH},
    {"RGB, up", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_UP},
    {"RGB, sub", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_SUB},
    {"RGB, average", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_AVG},
    {"RGB, paeth", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
    {"RGBA, sub", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_SUB},
    {"RGBA, average", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_AVG},
    {"RGBA, paeth", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH},
    {"RGBA, every filter", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS},
    {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_ALL_FILTERS},
    {"palette with alphas", PNG_COLOR_TYPE_PALETTE, 8, PNG_FILTER_PAETH, false, true},
    // Left to libpng.
    {"palette, 4 bits", PNG_COLOR_TYPE_PALETTE, 4, PNG_ALL_FILTERS, false, false, false},
    {"gray, 2 bits", PNG_COLOR_TYPE_GRAY, 2, PNG_ALL_FILTERS, false, false, false},
    {"RGB, 16 bits", PNG_COLOR_TYPE_RGB, 16, PNG_ALL_FILTERS, false, false, false},
    {"RGBA, interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS, true, false, false},
    {"RGB, colour key", PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, true, false},
};

void expectSameBitmaps(const std::optional<Bitmap>& a, const std::optional<Bitmap>& b, const char* name) {
  ASSERT_TRUE(a) << name;
  ASSERT_TRUE(b) << name;
  EXPECT_EQ(a->width, b->width) << name;
  EXPECT_EQ(a->height, b->height) << name;
  EXPECT_EQ(a->channels, b->channels) << name;
  EXPECT_TRUE(a->pixels == b->pixels) << name;
}

// Both decoders give the same pixels, in colour and in gray, for every layout; the
// direct one takes on exactly the common layouts.
TEST(PngDecoder, DirectDecoderAgreesWithLibpngOnEveryLayout) {
  for (const auto& layout : kLayouts) {
    const std::string bytes = encodePng(layout);
    ASSERT_FALSE(bytes.empty()) << layout.name;
    for (bool gray : {false, true}) {
      const auto reference = testing::decodePngWithLibpng(bytes, gray);
      expectSameBitmaps(decodePng(bytes, gray), reference, layout.name);
      EXPECT_EQ(testing::decodePngDirect(bytes, gray).has_value(), layout.directDecodes) << layout.name;
      ASSERT_TRUE(reference) << layout.name;
      EXPECT_EQ(reference->channels, gray ? 1 : 3);
      EXPECT_EQ(reference->pixels.size(), 37u * 23u * reference->channels);
    }
  }
}

// Composing over white and the one luma formula: an opaque pixel keeps its value, a
// clear one turns white, a half-covered one lies between; gray is the BT.601 luma.
TEST(PngDecoder, TransparencyComposesOverWhite) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  const std::uint8_t pixels[] = {10, 200, 30, 255, 0, 0, 0, 0, 200, 100, 0, 128};
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
  std::string bytes(size, '\0');
  ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr));
  bytes.resize(size);
  ASSERT_TRUE(testing::decodePngDirect(bytes, false));
  const auto rgb = decodePng(bytes, false);
  const auto gray = decodePng(bytes, true);
  ASSERT_TRUE(rgb && gray);
  const std::vector<std::uint8_t> expectedRgb = {10, 200, 30, 255, 255, 255, 227, 177, 127};
  EXPECT_EQ(rgb->pixels, expectedRgb);
  const std::vector<std::uint8_t> expectedGray = {(299 * 10 + 587 * 200 + 114 * 30 + 500) / 1000, 255,
                                                  (299 * 227 + 587 * 177 + 114 * 127 + 500) / 1000};
  EXPECT_EQ(gray->pixels, expectedGray);
}

// Damaged files: a broken checksum or truncation never crashes either decoder; what
// the direct decoder refuses goes to libpng, which reads what it can, and the answer
// is the same as libpng's alone.
TEST(PngDecoder, DamagedFilesGiveLibpngsAnswer) {
  const std::string good = encodePng({"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS});
  std::vector<std::string> damaged;
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{20}, std::size_t{40}, good.size() / 2,
                          good.size() - 13}) {
    damaged.push_back(good.substr(0, cut));
  }
  std::string badCrc = good;
  badCrc[29] ^= 0x55;  // the header chunk's checksum
  damaged.push_back(badCrc);
  std::string badData = good;
  badData[good.size() - 20] ^= 0x01;  // inside the compressed data's end (its own checksum)
  damaged.push_back(badData);
  damaged.push_back(std::string(good.data(), 8) + std::string(300, '\xff'));
  for (const auto& bytes : damaged) {
    for (bool gray : {false, true}) {
      const auto reference = testing::decodePngWithLibpng(bytes, gray);
      const auto decoded = decodePng(bytes, gray);
      EXPECT_EQ(decoded.has_value(), reference.has_value()) << bytes.size();
      if (decoded && reference) {
        EXPECT_TRUE(decoded->pixels == reference->pixels) << bytes.size();
      }
    }
  }
  EXPECT_TRUE(decodePng(badCrc, true));
}

// A few bytes whose header promises a huge image are refused by both decoders before
// any image-sized buffer is made, not decoded at the cost of hundreds of megabytes.
TEST(PngDecoder, AHeaderPromisingMoreThanTheDataCanHoldIsRefused) {
  auto chunk = [](const char* type, const std::string& body) {
    std::string out;
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((body.size() >> shift) & 0xff));
    out.append(type, 4);
    out += body;
    out.append(4, '\0');  // checksums are not checked
    return out;
  };
  auto header = [](std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    for (std::uint32_t value : {width, height}) {
      for (int shift : {24, 16, 8, 0}) ihdr.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
    return ihdr;
  };
  const std::string zeros(4096, '\0');
  std::string compressed(libdeflate_zlib_compress_bound(nullptr, zeros.size()) + 64, '\0');
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
  compressed.resize(
      libdeflate_zlib_compress(compressor, zeros.data(), zeros.size(), compressed.data(), compressed.size()));
  libdeflate_free_compressor(compressor);
  ASSERT_FALSE(compressed.empty());
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string bomb = signature + chunk("IHDR", header(14000, 14000)) + chunk("IDAT", compressed) +
                           chunk("IEND", "");
  ASSERT_LT(bomb.size(), 200u);
  for (bool gray : {false, true}) {
    EXPECT_FALSE(testing::decodePngDirect(bomb, gray));
    EXPECT_FALSE(testing::decodePngWithLibpng(bomb, gray));
    EXPECT_FALSE(decodePng(bomb, gray));
  }
  // The same data under a header it fits decodes (white: zero filters and samples
  // with zero alpha, composed over white).
  const std::string fitting = signature + chunk("IHDR", header(31, 32)) + chunk("IDAT", compressed) +
                              chunk("IEND", "");
  auto decoded = decodePng(fitting, true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, std::vector<std::uint8_t>(31 * 32, 255));
}

// The capture time stored in a PNG's EXIF chunk, as for a JPEG's.
TEST(PngDecoder, CaptureTimeFromTheExifChunk) {
  ExifData* exif = exif_data_new();
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_MOTOROLA);
  ExifEntry* entry = exif_entry_new();
  exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
  exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
  std::snprintf(reinterpret_cast<char*>(entry->data), entry->size, "%s", "2019:02:03 04:05:06");
  unsigned char* saved = nullptr;
  unsigned int length = 0;
  exif_data_save_data(exif, &saved, &length);
  ASSERT_GT(length, 6u);
  const std::string tiff(reinterpret_cast<const char*>(saved) + 6, length - 6);  // without "Exif\0\0"
  std::free(saved);
  exif_entry_unref(entry);
  exif_data_unref(exif);

  test::TempDir dir;
  const PngLayoutCase layout{"RGB", PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_NONE};
  const std::string dated = encodePng(layout, tiff);
  EXPECT_EQ(pngExifBlock(dated), std::string_view(tiff));
  dir.writeFile("dated.png", dated);
  dir.writeFile("undated.png", encodePng(layout));
  EXPECT_EQ(exifDateTimeOriginal(dir / "dated.png"), "2019:02:03 04:05:06");
  EXPECT_FALSE(exifDateTimeOriginal(dir / "undated.png"));
  auto image = createGrayscaleImageWithDate(dir / "dated.png", 16, 16);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->dateTimeOriginal, "2019:02:03 04:05:06");
}

}  // namespace
}  // namespace tw::platform::image
