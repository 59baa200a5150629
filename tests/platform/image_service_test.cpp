#include <gtest/gtest.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <cstdio>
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
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = x < width / 2 ? 20 : 230;
  }
  return pixels;
}

void writePng(const std::string& path, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_GRAY;
  auto pixels = halves(width, height);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// A JPEG of the same picture, with an EXIF block carrying `dateTimeOriginal` when given.
void writeJpeg(const std::string& path, int width, int height, const char* dateTimeOriginal = nullptr) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (dateTimeOriginal) {
    ExifData* exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[EXIF_IFD_EXIF], entry);
    exif_entry_initialize(entry, EXIF_TAG_DATE_TIME_ORIGINAL);
    std::snprintf(reinterpret_cast<char*>(entry->data), entry->size, "%s", dateTimeOriginal);
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    exif_data_save_data(exif, &bytes, &length);
    jpeg_write_marker(&info, JPEG_APP0 + 1, bytes, length);
    std::free(bytes);
    exif_entry_unref(entry);
    exif_data_unref(exif);
  }
  auto pixels = halves(width, height);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = pixels.data() + static_cast<std::size_t>(info.next_scanline) * width;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

TEST(ImageTypeIdentifier, SniffsContentNotNames) {
  struct Case {
    std::string bytes;
    const char* type;
  };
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
  for (const auto& c : cases) EXPECT_EQ(typeIdentifierOfContent(c.bytes), c.type) << c.bytes;

  TempDir dir;
  dir.writeFile("photo.png", "not an image at all");
  writePng(dir / "named.txt", 8, 8);
  EXPECT_EQ(typeIdentifierOfFile(dir / "photo.png"), kTypeData);
  EXPECT_EQ(typeIdentifierOfFile(dir / "named.txt"), kTypePNG);
  EXPECT_EQ(typeIdentifierOfFile(dir.path()), kTypeFolder);
  EXPECT_FALSE(typeIdentifierOfFile(dir / "missing"));
}

TEST(ImageService, GrayscaleThumbnailsKeepTheLayout) {
  TempDir dir;
  writePng(dir / "a.png", 400, 300);
  writeJpeg(dir / "b.jpg", 640, 480);
  for (const char* name : {"a.png", "b.jpg"}) {
    auto gray = createGrayscaleImage(dir / name, 18, 16);
    ASSERT_TRUE(gray) << name;
    ASSERT_EQ(gray->size(), 18u * 16u);
    for (int y = 0; y < 16; ++y) {
      EXPECT_LT((*gray)[y * 18 + 1], 60) << name;
      EXPECT_GT((*gray)[y * 18 + 16], 190) << name;
    }
    auto thumb = createThumbnail(dir / name, 40);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 40);
    EXPECT_EQ(thumb->height, 30);
    EXPECT_EQ(thumb->channels, 3);
  }
  EXPECT_FALSE(createGrayscaleImage(dir / "missing.png", 18, 16));
  dir.writeFile("broken.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x'));
  EXPECT_FALSE(createGrayscaleImage(dir / "broken.jpg", 18, 16));
}

TEST(ImageService, ReadsTheCaptureTime) {
  TempDir dir;
  writeJpeg(dir / "dated.jpg", 64, 48, "2021:06:30 12:34:56");
  writeJpeg(dir / "undated.jpg", 64, 48);
  EXPECT_EQ(exifDateTimeOriginal(dir / "dated.jpg"), "2021:06:30 12:34:56");
  EXPECT_FALSE(exifDateTimeOriginal(dir / "undated.jpg"));
  EXPECT_FALSE(exifDateTimeOriginal(dir / "missing.jpg"));
  const auto& types = decodableTypeIdentifiers();
  EXPECT_NE(std::find(types.begin(), types.end(), kTypeJPEG), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), kTypePNG), types.end());
}

}  // namespace
}  // namespace tw::platform::image
