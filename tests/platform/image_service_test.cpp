/*
 * Checks the image service's content-based type sniffing, gray and colour thumbnails, and EXIF
 * capture-time reading. It writes small PNG and JPEG files with libpng, libjpeg and libexif into a
 * temporary folder and reads them back through the service. The helpers halves and colourful build
 * pictures whose layout is known, and writePng, writeJpeg and writeJpegPixels encode them. Each
 * test then compares the service's output with what was written, within tolerances that allow for
 * JPEG loss and downscaling. Type identification is checked both on raw byte strings and on files
 * whose names disagree with their contents.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/image_service.h"
#include "platform/image/type_identifier.h"
#include "tests/support/temp_dir.h"

namespace tw::platform::image {
namespace {

using tw::test::TempDir;

// A width x height gray picture: dark on the left half, bright on the right.
std::vector<std::uint8_t> halves(int width, int height) {
  // Casting width first makes the product a size_t rather than an int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Columns below width / 2 are 20 and the rest are 230; for width 18, columns 0 to 8 are dark
    // and 9 to 17 are bright.
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = x < width / 2 ? 20 : 230;
  }
  return pixels;
}

void writePng(const std::string& path, int width, int height) {
  // Value-initialising the png_image zeroes its fields, opaque included, which libpng's simplified
  // write API expects.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_GRAY;
  auto pixels = halves(width, height);
  // A row stride of 0 lets libpng take rows as packed, one byte per gray pixel; a failing ASSERT
  // here returns from this helper only, not from the calling test.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// A JPEG of the same picture, with an EXIF block carrying `dateTimeOriginal` when given.
void writeJpeg(const std::string& path, int width, int height, const char* dateTimeOriginal = nullptr) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  // The standard error manager is used without a setjmp handler, so a fatal libjpeg error is not
  // caught here.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // jpeg_set_defaults reads in_color_space, so the input colour space must be set before it is
  // called.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Extra markers are only accepted after jpeg_start_compress and before the first scanline, so
  // the EXIF block is written here.
  if (dateTimeOriginal) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    // The entry is attached to the EXIF IFD before it is initialised, so initialisation sees the
    // data's byte order.
    exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
    exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
    // Bounding the copy by entry->size keeps the text inside the buffer that initialisation
    // allocated, truncating a longer string and ending it with a NUL.
    std::snprintf(reinterpret_cast<char*>(entry->data), entry->size, "%s", dateTimeOriginal);
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    // exif_data_save_data allocates the serialised block; it is released with std::free once the
    // marker is written.
    exif_data_save_data(exif, &bytes, &length);
    // JPEG_APP0 + 1 is the APP1 segment, where EXIF data lives.
    jpeg_write_marker(&info, JPEG_APP0 + 1, bytes, length);
    std::free(bytes);
    // This drops the reference taken by exif_entry_new; the IFD holds its own until
    // exif_data_unref.
    exif_entry_unref(entry);
    exif_data_unref(exif);
  }
  auto pixels = halves(width, height);
  while (info.next_scanline < info.image_height) {
    // A gray pixel is one byte, so row n starts at n * width.
    JSAMPROW row = pixels.data() + static_cast<std::size_t>(info.next_scanline) * width;
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Compression must be finished before the object is destroyed, and the file is closed last so
  // the trailer is flushed.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

TEST(ImageTypeIdentifier, SniffsContentNotNames) {
  struct Case {
    std::string bytes;
    const char* type;
  };
  // The std::string(…, n) forms give explicit lengths so that embedded NUL bytes stay in the
  // input.
  const Case cases[] = {
      {"\xFF\xD8\xFF\xE0 rest", kTypeJPEG},
      {"\x89PNG\r\n\x1A\n....", kTypePNG},
      {"GIF89a......", kTypeGIF},
      {std::string("II*\0....", 8), kTypeTIFF},
      {std::string("MM\0*....", 8), kTypeTIFF},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), kTypeWebP},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), kTypeHEIC},
      {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0", 16), kTypeHEIF},
      {std::string("\0\0\0\x18" "ftypisom\0\0\0\0", 16), kTypeData},
      {"plain text", kTypeData},
      {"", kTypeData},
  };
  // Streaming c.bytes names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(typeIdentifierOfContent(c.bytes), c.type) << c.bytes;

  TempDir dir;
  // The names contradict the contents: a .png holding text must read as data, and a real PNG named
  // .txt must read as PNG, so the file check goes by bytes, not by extension.
  dir.writeFile("photo.png", "not an image at all");
  writePng(dir / "named.txt", 8, 8);
  EXPECT_EQ(typeIdentifierOfFile(dir / "photo.png"), kTypeData);
  EXPECT_EQ(typeIdentifierOfFile(dir / "named.txt"), kTypePNG);
  EXPECT_EQ(typeIdentifierOfFile(dir.path()), kTypeFolder);
  // A missing path gives an empty result, not kTypeData.
  EXPECT_FALSE(typeIdentifierOfFile(dir / "missing"));
}

TEST(ImageService, GrayscaleThumbnailsKeepTheLayout) {
  TempDir dir;
  writePng(dir / "a.png", 400, 300);
  writeJpeg(dir / "b.jpg", 640, 480);
  for (const char* name : {"a.png", "b.jpg"}) {
    // 18 × 16 one-byte gray values in row-major order, so pixel (x, y) is at y * 18 + x.
    auto gray = createGrayscaleImage(dir / name, 18, 16);
    ASSERT_TRUE(gray) << name;
    ASSERT_EQ(gray->size(), 18u * 16u);
    for (int y = 0; y < 16; ++y) {
      // Column 1 of 18 lies in the dark half and column 16 in the bright half; the 60 and 190
      // limits leave room around 20 and 230 for JPEG loss and averaging.
      EXPECT_LT((*gray)[y * 18 + 1], 60) << name;
      EXPECT_GT((*gray)[y * 18 + 16], 190) << name;
    }
    // The test expects the longer side to become 40 with the aspect kept: 400 × 300 and 640 × 480
    // both give 40 × 30, and even a gray source gives three channels.
    auto thumb = createThumbnail(dir / name, 40);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 40);
    EXPECT_EQ(thumb->height, 30);
    EXPECT_EQ(thumb->channels, 3);
  }
  EXPECT_FALSE(createGrayscaleImage(dir / "missing.png", 18, 16));
  // A JPEG-looking start followed by 100 junk bytes must give no result.
  dir.writeFile("broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x'));
  EXPECT_FALSE(createGrayscaleImage(dir / "broken.jpg", 18, 16));
}

TEST(ImageService, ReadsTheCaptureTime) {
  TempDir dir;
  writeJpeg(dir / "dated.jpg", 64, 48, "2021:06:30 12:34:56");
  writeJpeg(dir / "undated.jpg", 64, 48);
  // The string written into the EXIF block must come back unchanged.
  EXPECT_EQ(exifDateTimeOriginal(dir / "dated.jpg"), "2021:06:30 12:34:56");
  // A JPEG with no EXIF block gives an empty result.
  EXPECT_FALSE(exifDateTimeOriginal(dir / "undated.jpg"));
  EXPECT_FALSE(exifDateTimeOriginal(dir / "missing.jpg"));
  // The decodable list must include both formats the tests write.
  const auto& types = decodableTypeIdentifiers();
  EXPECT_NE(std::find(types.begin(), types.end(), kTypeJPEG), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), kTypePNG), types.end());
}

// A colourful picture: hue changes from left to right, brightness from top to bottom.
std::vector<std::uint8_t> colourful(int width, int height) {
  // Three bytes per pixel, red, green and blue, in row-major order.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // x * 6 / width maps columns to bands 0 to 5; for width 480, columns 0 to 79 are band 0, and
      // x = 479 gives 2874 / 480 = 5, so the index stays in range.
      const int band = x * 6 / width;  // red, yellow, green, cyan, blue, magenta
      // Brightness falls by up to 160 over the height; for height 360, the last row gets 255 − 359
      // × 160 / 360 = 255 − 159 = 96.
      const int level = 255 - y * 160 / height;
      static const int kBands[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
      // Channels marked 1 in the band take the row's level; the rest stay at 20.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(kBands[band][c] ? level : 20);
    }
  }
  return rgb;
}

// Writes `pixels` (gray, RGB, or CMYK in the stored convention) as a JPEG;
// `app1` is written as the EXIF segment when given.
void writeJpegPixels(const std::string& path, int width, int height, int components, J_COLOR_SPACE space,
                     const std::vector<std::uint8_t>& pixels, int quality, bool adobeMarker = true,
                     const std::vector<unsigned char>& app1 = {}) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  // jpeg_set_colorspace turns the Adobe marker on for CMYK, so the flag is set after it to honour
  // adobeMarker.
  if (space == JCS_CMYK) {
    jpeg_set_colorspace(&info, JCS_CMYK);
    info.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  }
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // As in writeJpeg, the APP1 segment must come between jpeg_start_compress and the first
  // scanline.
  if (!app1.empty()) jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  while (info.next_scanline < info.image_height) {
    // JSAMPROW is a non-const pointer, hence the const_cast; row n starts at n * width *
    // components bytes.
    auto row = const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(info.next_scanline) * width * components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Reads the file byte by byte; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> readAll(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(file);
  return bytes;
}

// One picture saved as PNG and as JPEG: every format goes through the same gray
// conversion and reduction, so the small gray thumbnails agree within a few levels.
TEST(ImageService, PngAndJpegCopiesGiveTheSameGrayThumbnail) {
  TempDir dir;
  const int width = 480, height = 360;
  auto rgb = colourful(width, height);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 means packed RGB rows of width * 3 bytes.
  ASSERT_TRUE(png_image_write_to_file(&image, (dir / "copy.png").c_str(), 0, rgb.data(), 0, nullptr));
  // Quality 95 keeps the JPEG copy close enough to the lossless PNG for the tight tolerance below.
  writeJpegPixels(dir / "copy.jpg", width, height, 3, JCS_RGB, rgb, 95);

  auto png = createGrayscaleImage(dir / "copy.png", 18, 16);
  auto jpeg = createGrayscaleImage(dir / "copy.jpg", 18, 16);
  ASSERT_TRUE(png);
  ASSERT_TRUE(jpeg);
  int worst = 0;
  // The values are promoted to int before subtracting, so the difference can go negative before
  // std::abs.
  for (std::size_t i = 0; i < png->size(); ++i) worst = std::max(worst, std::abs((*png)[i] - (*jpeg)[i]));
  // The following check expects pixel 0 near (76245 + 11740 + 2280) / 1000, which is 90 after
  // integer division.
  EXPECT_LE(worst, 4);
  // Saturated red at the top left: the luma of (255, 20, 20), not a linear-light luminance.
  EXPECT_NEAR((*png)[0], (299 * 255 + 587 * 20 + 114 * 20) / 1000, 3);
}

// CMYK JPEGs decode, both with inverted inks (the Adobe convention) and plain.
TEST(ImageService, DecodesCmykJpegs) {
  TempDir dir;
  const int width = 64, height = 32;
  // Both runs cover the same picture, once stored inverted with an Adobe marker and once plain
  // without one.
  for (bool adobe : {true, false}) {
    // Left half full cyan ink, right half full yellow ink.
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Cyan ink on the left half, yellow ink on the right, with no magenta or black.
        std::uint8_t ink[4] = {std::uint8_t(x < width / 2 ? 255 : 0), 0, std::uint8_t(x < width / 2 ? 0 : 255), 0};
        for (int c = 0; c < 4; ++c) {
          // In the Adobe convention the stored value is 255 minus the ink amount.
          cmyk[(static_cast<std::size_t>(y) * width + x) * 4 + c] = adobe ? 255 - ink[c] : ink[c];
        }
      }
    }
    const std::string path = dir / (adobe ? "adobe.jpg" : "plain.jpg");
    // The adobe flag also controls the marker, so inverted data always carries it and plain data
    // never does.
    writeJpegPixels(path, width, height, 4, JCS_CMYK, cmyk, 95, adobe);
    // A 64-pixel limit leaves the 64 × 32 picture at its own size, so column indices map straight
    // across.
    auto thumb = createThumbnail(path, 64);
    ASSERT_TRUE(thumb) << path;
    ASSERT_EQ(thumb->channels, 3);
    // Row 16, column 4 (left half) starts at byte (16 * 64 + 4) * 3 = 3084; column 60 is in the
    // right half.
    const std::uint8_t* left = &thumb->pixels[(16 * 64 + 4) * 3];
    const std::uint8_t* right = &thumb->pixels[(16 * 64 + 60) * 3];
    EXPECT_LT(left[0], 40) << path;   // cyan: no red
    EXPECT_GT(left[1], 215) << path;
    EXPECT_GT(left[2], 215) << path;
    EXPECT_GT(right[0], 215) << path;  // yellow: no blue
    EXPECT_GT(right[1], 215) << path;
    EXPECT_LT(right[2], 40) << path;
    EXPECT_TRUE(createGrayscaleImage(path, 18, 16)) << path;
  }
}

// An embedded EXIF thumbnail left from before an edit shows another picture: the
// gray thumbnail used for comparison comes from the image's own pixels.
TEST(ImageService, GrayThumbnailIgnoresAStaleEmbeddedThumbnail) {
  TempDir dir;
  // The stale thumbnail: the mirror image (bright left, dark right).
  auto mirrored = halves(64, 48);
  // 250 − p turns 20 into 230 and 230 into 20, mirroring the halves.
  for (auto& p : mirrored) p = static_cast<std::uint8_t>(250 - p);
  writeJpegPixels(dir / "thumb.jpg", 64, 48, 1, JCS_GRAYSCALE, mirrored, 90);
  auto thumbBytes = readAll(dir / "thumb.jpg");
  ExifData* exif = exif_data_new();
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
  // The thumbnail bytes are put into ExifData's own buffer so that exif_data_save_data writes them
  // into the APP1 block, and exif_data_unref releases the buffer afterwards.
  exif->data = static_cast<unsigned char*>(std::malloc(thumbBytes.size()));
  std::memcpy(exif->data, thumbBytes.data(), thumbBytes.size());
  exif->size = static_cast<unsigned int>(thumbBytes.size());
  unsigned char* app1 = nullptr;
  unsigned int length = 0;
  exif_data_save_data(exif, &app1, &length);
  // The segment is copied out before std::free releases libexif's buffer.
  std::vector<unsigned char> segment(app1, app1 + length);
  std::free(app1);
  exif_data_unref(exif);
  // The main picture keeps the unmirrored layout while carrying the mirrored thumbnail.
  writeJpegPixels(dir / "edited.jpg", 640, 480, 1, JCS_GRAYSCALE, halves(640, 480), 90, true, segment);

  auto gray = createGrayscaleImage(dir / "edited.jpg", 18, 16);
  ASSERT_TRUE(gray);
  // These are the same checks as for the fresh files, so a result built from the embedded
  // thumbnail would fail every row.
  for (int y = 0; y < 16; ++y) {
    EXPECT_LT((*gray)[y * 18 + 1], 60);
    EXPECT_GT((*gray)[y * 18 + 16], 190);
  }
}

}  // namespace
}  // namespace tw::platform::image
