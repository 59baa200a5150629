// Decoders chosen by measurement: libjpeg-turbo decodes JPEG (at 1/2..1/8 scale
// when that still covers the thumbnail, several times faster than the general
// libraries; a gray thumbnail takes the stored luma), png_decoder reads PNG (straight
// to gray when asked), libvips covers the other formats; libexif reads
// JPEG capture times, orientations and embedded thumbnails. Every decoder hands
// over 8-bit RGB; one colour-to-gray formula and one area-averaging reduction
// then serve every format alike, so copies of a picture in different formats
// give the same small thumbnails.
#include "platform/image/image_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/image/png_decoder.h"
#include "platform/image/type_identifier.h"
#include "platform/image/vips_library.h"

namespace tw::platform::image {

namespace {

// Files larger than this are not images we decode (guards against decompression bombs
// and huge reads into memory).
constexpr std::int64_t kMaxImageFileSize = 512LL * 1024 * 1024;

bool vipsHasLoader(const char* name) {
  const VipsLibrary* vips = vipsLibrary();
  return vips && vips->typeFind("VipsOperation", name) != 0;
}

// Reads the file (at most `limit` bytes) into `data`, whose storage is reused.
bool readFileInto(const std::string& path, std::string& data, std::size_t limit = SIZE_MAX) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxImageFileSize) {
    ::close(fd);
    return false;
  }
  data.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), limit));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t got = ::read(fd, data.data() + done, data.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  data.resize(done);
  return true;
}

std::optional<std::string> readFile(const std::string& path, std::size_t limit = SIZE_MAX) {
  std::string data;
  if (!readFileInto(path, data, limit)) return std::nullopt;
  return data;
}

// The file contents being decoded on this thread: one buffer reused from image to
// image (a fresh one costs a page fault per page each time), let go when a huge file
// made it grow past this size.
constexpr std::size_t kKeptReadBufferSize = 64u << 20;

struct ReadBuffer {
  std::string& data;
  explicit ReadBuffer(std::string& buffer) : data(buffer) {}
  ~ReadBuffer() {
    if (data.capacity() > kKeptReadBufferSize) std::string().swap(data);
  }
};

std::string& threadReadBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// --- EXIF --------------------------------------------------------------------------

struct ExifInfo {
  std::optional<std::string> dateTimeOriginal;
  int orientation = 1;
  std::string thumbnail;  // embedded JPEG thumbnail, if any
};

ExifInfo readExif(const std::string& bytes) {
  ExifInfo info;
  ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<unsigned int>(bytes.size()));
  if (!data) return info;
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL)) {
    if (entry->format == EXIF_FORMAT_ASCII && entry->data && entry->size > 0) {
      std::string text(reinterpret_cast<const char*>(entry->data), entry->size);
      text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
      info.dateTimeOriginal = text;
    }
  }
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
      int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
      if (value >= 1 && value <= 8) info.orientation = value;
    }
  }
  if (data->data && data->size > 0) info.thumbnail.assign(reinterpret_cast<const char*>(data->data), data->size);
  exif_data_unref(data);
  return info;
}

// The JPEG's header segments only (EXIF lives in the first 64 KiB).
std::optional<std::string> readJpegHead(const std::string& path) { return readFile(path, 128 * 1024); }

// --- Decoders ------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegSilence(j_common_ptr, int) {}
void jpegNoOutput(j_common_ptr) {}

// Device CMYK to RGB by the plain complement formula. Files written with the
// Adobe marker store the inks inverted (0 = full ink).
void cmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count, bool inverted) {
  for (std::size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

// Decodes to RGB (or to its stored luma when `gray`), at the smallest DCT scale
// whose longer side still reaches `target`, or at full size when `target` is 0.
std::optional<Bitmap> decodeJpeg(const std::string& bytes, int target, bool gray) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.emit_message = jpegSilence;
  error.manager.output_message = jpegNoOutput;
  Bitmap bitmap;
  std::vector<std::uint8_t> cmykRow;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  const unsigned longSide = std::max(info.image_width, info.image_height);
  unsigned denom = target > 0 ? 8 : 1;
  while (denom > 1 && (longSide + denom - 1) / denom < static_cast<unsigned>(target)) denom /= 2;
  info.scale_num = 1;
  info.scale_denom = denom;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // The luma a YCbCr (or gray) JPEG stores is the BT.601 gray of its colours:
  // taken as it is, it spares the colour conversion and the chroma upsampling.
  const bool storedGray =
      gray && (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_GRAYSCALE);
  info.out_color_space = cmyk ? JCS_CMYK : storedGray ? JCS_GRAYSCALE : JCS_RGB;
  const int channels = storedGray ? 1 : 3;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  bitmap.width = static_cast<int>(info.output_width);
  bitmap.height = static_cast<int>(info.output_height);
  bitmap.channels = channels;
  bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height * channels);
  if (cmyk) cmykRow.resize(static_cast<std::size_t>(bitmap.width) * 4);
  while (info.output_scanline < info.output_height) {
    std::uint8_t* out =
        bitmap.pixels.data() + static_cast<std::size_t>(info.output_scanline) * bitmap.width * channels;
    JSAMPROW row = cmyk ? cmykRow.data() : out;
    jpeg_read_scanlines(&info, &row, 1);
    if (cmyk) cmykToRgb(cmykRow.data(), out, static_cast<std::size_t>(bitmap.width), info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return bitmap;
}

// Decodes the first image at full size, turned upright, flattened over white, as
// 8-bit sRGB; the reduction is left to the shared code below.
std::optional<Bitmap> decodeWithVips(const std::string& path) {
  const VipsLibrary* vips = vipsLibrary();
  if (!vips) return std::nullopt;
  VipsImage* loaded = vips->imageNewFromFile(path.c_str(), nullptr);
  if (!loaded) {
    vips->errorClear();
    return std::nullopt;
  }
  // Each step replaces `image` by its result; a failure ends with none.
  VipsImage* image = loaded;
  auto step = [&](auto&& operation) {
    if (!image) return;
    VipsImage* next = nullptr;
    if (operation(image, &next) != 0) next = nullptr;
    g_object_unref(image);
    image = next;
    if (!image) vips->errorClear();
  };
  step([&](VipsImage* in, VipsImage** out) { return vips->autorot(in, out, nullptr); });
  if (image && vips->imageHasAlpha(image)) {
    step([&](VipsImage* in, VipsImage** out) {
      VipsArrayDouble* background = vips->arrayDoubleNewv(1, 255.0);
      int failed = vips->flatten(in, out, "background", background, nullptr);
      vips->areaUnref(VIPS_AREA(background));
      return failed;
    });
  }
  step([&](VipsImage* in, VipsImage** out) {
    return vips->colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  step([&](VipsImage* in, VipsImage** out) { return vips->castUchar(in, out, nullptr); });
  if (!image) return std::nullopt;
  std::size_t size = 0;
  void* memory = vips->imageWriteToMemory(image, &size);
  Bitmap bitmap;
  bitmap.width = image->Xsize;
  bitmap.height = image->Ysize;
  bitmap.channels = image->Bands;
  g_object_unref(image);
  if (!memory) {
    vips->errorClear();
    return std::nullopt;
  }
  bitmap.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  if (bitmap.channels != 3) return std::nullopt;
  return bitmap;
}

// The one colour-to-gray conversion: the luma weights of ITU-R BT.601 on the
// encoded values (the gray a JPEG itself stores for its colours).
Bitmap toGray(Bitmap rgb) {
  if (rgb.channels == 1) return rgb;
  Bitmap gray;
  gray.width = rgb.width;
  gray.height = rgb.height;
  gray.channels = 1;
  const std::size_t count = static_cast<std::size_t>(rgb.width) * rgb.height;
  gray.pixels.resize(count);
  const std::uint8_t* in = rgb.pixels.data();
  for (std::size_t i = 0; i < count; ++i, in += 3) {
    gray.pixels[i] = static_cast<std::uint8_t>((299u * in[0] + 587u * in[1] + 114u * in[2] + 500u) / 1000u);
  }
  return gray;
}

// --- Resampling --------------------------------------------------------------------

// Area-averaging reduction: each target pixel is the mean of the source area it
// covers, partly covered source pixels counted by their covered fraction. The
// weights are separable, so rows are reduced first and columns after.
Bitmap shrinkTo(const Bitmap& source, int width, int height) {
  if (source.width == width && source.height == height) return source;
  struct Span {
    int first, last;             // source pixels touched
    float firstWeight, lastWeight;
    float total;
  };
  auto spans = [](int from, int to) {
    std::vector<Span> result(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
      double begin = i * scale, end = (i + 1) * scale;
      int first = static_cast<int>(begin);
      int last = std::max(first, std::min(from - 1, static_cast<int>(std::ceil(end)) - 1));
      double firstWeight = std::min(end, first + 1.0) - begin;
      double lastWeight = last > first ? end - last : firstWeight;
      double total = last > first ? firstWeight + lastWeight + (last - first - 1) : firstWeight;
      result[static_cast<std::size_t>(i)] = {first, last, static_cast<float>(firstWeight),
                                             static_cast<float>(lastWeight), static_cast<float>(total)};
    }
    return result;
  };
  const auto columns = spans(source.width, width);
  const auto rows = spans(source.height, height);
  const int channels = source.channels;
  // Each source row reduced to `width` weighted column sums.
  std::vector<float> across(static_cast<std::size_t>(source.height) * width * channels);
  for (int yy = 0; yy < source.height; ++yy) {
    const std::uint8_t* line = source.pixels.data() + static_cast<std::size_t>(yy) * source.width * channels;
    float* out = across.data() + static_cast<std::size_t>(yy) * width * channels;
    for (int x = 0; x < width; ++x) {
      const Span& span = columns[static_cast<std::size_t>(x)];
      for (int c = 0; c < channels; ++c) {
        float sum = span.firstWeight * line[span.first * channels + c];
        if (span.last > span.first) {
          for (int xx = span.first + 1; xx < span.last; ++xx) sum += line[xx * channels + c];
          sum += span.lastWeight * line[span.last * channels + c];
        }
        out[x * channels + c] = sum;
      }
    }
  }
  Bitmap out;
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  std::vector<float> sums(stride);
  for (int y = 0; y < height; ++y) {
    const Span& span = rows[static_cast<std::size_t>(y)];
    for (std::size_t i = 0; i < stride; ++i) sums[i] = span.firstWeight * across[span.first * stride + i];
    if (span.last > span.first) {
      for (int yy = span.first + 1; yy < span.last; ++yy) {
        const float* line = across.data() + yy * stride;
        for (std::size_t i = 0; i < stride; ++i) sums[i] += line[i];
      }
      for (std::size_t i = 0; i < stride; ++i) sums[i] += span.lastWeight * across[span.last * stride + i];
    }
    for (int x = 0; x < width; ++x) {
      const float area = span.total * columns[static_cast<std::size_t>(x)].total;
      for (int c = 0; c < channels; ++c) {
        const std::size_t i = static_cast<std::size_t>(x) * channels + c;
        out.pixels[static_cast<std::size_t>(y) * stride + i] =
            static_cast<std::uint8_t>(std::clamp(std::lround(sums[i] / area), 0L, 255L));
      }
    }
  }
  return out;
}

// Bilinear scaling to any size (used to stretch a thumbnail into a fixed grid).
Bitmap stretchTo(const Bitmap& source, int width, int height) {
  if (source.width == width && source.height == height) return source;
  if (source.width >= width && source.height >= height) return shrinkTo(source, width, height);
  Bitmap out;
  out.width = width;
  out.height = height;
  out.channels = source.channels;
  out.pixels.resize(static_cast<std::size_t>(width) * height * source.channels);
  auto at = [&](int x, int y, int c) {
    return source.pixels[(static_cast<std::size_t>(y) * source.width + x) * source.channels + c];
  };
  for (int y = 0; y < height; ++y) {
    double sy = std::clamp((y + 0.5) * source.height / height - 0.5, 0.0, source.height - 1.0);
    int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, source.height - 1);
    double fy = sy - y0;
    for (int x = 0; x < width; ++x) {
      double sx = std::clamp((x + 0.5) * source.width / width - 0.5, 0.0, source.width - 1.0);
      int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, source.width - 1);
      double fx = sx - x0;
      for (int c = 0; c < source.channels; ++c) {
        double top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
        double bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
        out.pixels[(static_cast<std::size_t>(y) * width + x) * source.channels + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

// Turns the image upright according to its EXIF orientation (1-8).
Bitmap orient(Bitmap source, int orientation) {
  if (orientation <= 1 || orientation > 8) return source;
  const bool swap = orientation >= 5;
  Bitmap out;
  out.width = swap ? source.height : source.width;
  out.height = swap ? source.width : source.height;
  out.channels = source.channels;
  out.pixels.resize(source.pixels.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = 0, sy = 0;
      switch (orientation) {
        case 2: sx = source.width - 1 - x; sy = y; break;
        case 3: sx = source.width - 1 - x; sy = source.height - 1 - y; break;
        case 4: sx = x; sy = source.height - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = source.height - 1 - x; break;
        case 7: sx = source.width - 1 - y; sy = source.height - 1 - x; break;
        case 8: sx = source.width - 1 - y; sy = x; break;
      }
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * out.channels],
                  &source.pixels[(static_cast<std::size_t>(sy) * source.width + sx) * source.channels],
                  static_cast<std::size_t>(source.channels));
    }
  }
  return out;
}

// The capture time in a PNG's EXIF chunk, read as a JPEG's is.
std::optional<std::string> pngDateTimeOriginal(std::string_view bytes) {
  auto block = pngExifBlock(bytes);
  if (!block) return std::nullopt;
  std::string exif("Exif\0\0", 6);
  exif.append(*block);
  return readExif(exif).dateTimeOriginal;
}

// JPEGs are decoded at the smallest DCT scale whose longer side still reaches
// this many pixels, then averaged like every other format. Measured on a corpus
// of 482 images: from 256 up to full size the same similar pairs are found
// (recall 0.590, no false pair); at 128 fewer (0.567). 256 decodes in a fraction
// of the time of full size.
constexpr int kJpegMinDecodeSide = 256;

// A thumbnail whose longer side is `maxPixelSize` (smaller images keep their
// size), in gray or RGB. `embedded`: a JPEG's embedded EXIF thumbnail may stand
// in for its pixels when it is big enough.
// `date`, when given, receives the EXIF capture time read on the way.
std::optional<Bitmap> thumbnail(const std::string& path, int maxPixelSize, bool gray, bool embedded,
                                std::optional<std::string>* date = nullptr) {
  if (maxPixelSize <= 0) return std::nullopt;
  auto type = typeIdentifierOfFile(path);
  if (!type) return std::nullopt;
  std::optional<Bitmap> decoded;
  int orientation = 1;
  if (*type == kTypeJPEG) {
    ReadBuffer buffer(threadReadBuffer());
    if (!readFileInto(path, buffer.data)) return std::nullopt;
    const std::string* bytes = &buffer.data;
    ExifInfo exif = readExif(*bytes);
    orientation = exif.orientation;
    if (date) *date = std::move(exif.dateTimeOriginal);
    if (embedded && !exif.thumbnail.empty()) {
      decoded = decodeJpeg(exif.thumbnail, maxPixelSize, gray);
      if (decoded && std::max(decoded->width, decoded->height) < maxPixelSize) decoded.reset();
    }
    if (!decoded) decoded = decodeJpeg(*bytes, std::max(maxPixelSize, kJpegMinDecodeSide), gray);
  } else if (*type == kTypePNG) {
    ReadBuffer buffer(threadReadBuffer());
    if (!readFileInto(path, buffer.data)) return std::nullopt;
    decoded = decodePng(buffer.data, gray);
    if (date) *date = pngDateTimeOriginal(buffer.data);
  } else {
    const auto& decodable = decodableTypeIdentifiers();
    if (std::find(decodable.begin(), decodable.end(), *type) == decodable.end()) return std::nullopt;
    decoded = decodeWithVips(path);  // turns the image upright itself
    if (date) *date = exifDateTimeOriginal(path);
  }
  if (!decoded || decoded->width <= 0 || decoded->height <= 0) return std::nullopt;
  Bitmap upright = orient(gray ? toGray(std::move(*decoded)) : std::move(*decoded), orientation);
  const int longSide = std::max(upright.width, upright.height);
  if (longSide <= maxPixelSize) return upright;
  const double scale = static_cast<double>(maxPixelSize) / longSide;
  int width = std::max(1, static_cast<int>(std::lround(upright.width * scale)));
  int height = std::max(1, static_cast<int>(std::lround(upright.height * scale)));
  return shrinkTo(upright, width, height);
}

}  // namespace

namespace {

// The formats libvips decodes, each with the loader it needs, in the listed order.
struct VipsFormat {
  const char* type;
  const char* loader;
};
constexpr VipsFormat kVipsFormats[] = {
    {kTypeGIF, "gifload"},   {kTypeTIFF, "tiffload"}, {kTypeWebP, "webpload"},   {kTypeHEIC, "heifload"},
    {kTypeHEIF, "heifload"}, {kTypeAVIF, "heifload"}, {kTypeBMP, "magickload"},
};

}  // namespace

bool isDecodableType(std::string_view type) {
  if (type == kTypeJPEG || type == kTypePNG) return true;
  // Only a type libvips may read asks whether it does (which opens it).
  if (std::none_of(std::begin(kVipsFormats), std::end(kVipsFormats),
                   [&](const VipsFormat& format) { return type == format.type; })) {
    return false;
  }
  const auto& decodable = decodableTypeIdentifiers();
  return std::find(decodable.begin(), decodable.end(), type) != decodable.end();
}

const std::vector<std::string>& decodableTypeIdentifiers() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> list{kTypeJPEG, kTypePNG};
    for (const auto& format : kVipsFormats) {
      if (vipsHasLoader(format.loader)) list.push_back(format.type);
    }
    return list;
  }();
  return types;
}

std::optional<Bitmap> createThumbnail(const std::string& path, int maxPixelSize) {
  try {
    return thumbnail(path, maxPixelSize, false, true);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // an image too big for the memory at hand is not decoded
  }
}

std::optional<std::vector<std::uint8_t>> createGrayscaleImage(const std::string& path, int width, int height) {
  auto image = createGrayscaleImageWithDate(path, width, height);
  if (!image) return std::nullopt;
  return std::move(image->pixels);
}

std::optional<GrayscaleImage> createGrayscaleImageWithDate(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Compared by the image's own pixels: an embedded thumbnail may be stale (left
  // from before an edit) or letterboxed, and other formats have none.
  try {
    GrayscaleImage result;
    auto small = thumbnail(path, width, true, false, &result.dateTimeOriginal);
    if (!small) return std::nullopt;
    result.pixels = stretchTo(*small, width, height).pixels;
    return result;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // an image too big for the memory at hand is not decoded
  }
}

std::optional<std::string> exifDateTimeOriginal(const std::string& path) {
  auto type = typeIdentifierOfFile(path);
  if (!type) return std::nullopt;
  if (*type == kTypeJPEG) {
    auto head = readJpegHead(path);
    if (!head) return std::nullopt;
    return readExif(*head).dateTimeOriginal;
  }
  if (*type == kTypePNG) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    return pngDateTimeOriginal(*bytes);
  }
  const auto& decodable = decodableTypeIdentifiers();
  if (std::find(decodable.begin(), decodable.end(), *type) == decodable.end()) return std::nullopt;
  const VipsLibrary* vips = vipsLibrary();
  if (!vips) return std::nullopt;
  VipsImage* image = vips->imageNewFromFile(path.c_str(), nullptr);  // reads the header only
  if (!image) {
    vips->errorClear();
    return std::nullopt;
  }
  std::optional<std::string> result;
  const char* text = nullptr;
  if (vips->imageGetTypeof(image, "exif-ifd2-DateTimeOriginal") &&
      vips->imageGetString(image, "exif-ifd2-DateTimeOriginal", &text) == 0 && text) {
    // libvips shows "value (value, ASCII, n components, n bytes)".
    std::string value(text);
    auto cut = value.find(" (");
    result = cut == std::string::npos ? value : value.substr(0, cut);
  }
  g_object_unref(image);
  return result;
}

}  // namespace tw::platform::image
