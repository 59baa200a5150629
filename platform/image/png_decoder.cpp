#include "platform/image/png_decoder.h"

#include <libdeflate.h>
#include <png.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tw::platform::image {
namespace {

// Deflate shrinks data at most about 1032 to 1: `rows` rows of `rowBytes` bytes need at
// least this share of compressed bytes.
constexpr std::uint64_t kDeflateMaximumRatio = 1032;

bool inflatableFrom(std::uint64_t rowBytes, std::uint64_t rows, std::uint64_t compressedBytes) {
  return rowBytes * rows / kDeflateMaximumRatio <= compressedBytes;
}

// --- libpng -----------------------------------------------------------------------

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// A colour value composed over white with coverage `alpha`, as drawing it into an
// opaque white bitmap does.
inline std::uint8_t overWhite(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// One decoded row of `Channels` 8-bit channels (1 gray, 2 gray+alpha, 3 RGB, 4 RGBA)
// into the bitmap's row: RGB, or gray by the shared luma formula (a gray pixel is its
// own luma, so a gray PNG and its colour copy agree). Opaque pixels skip composing.
template <int Channels, bool Gray>
void convertRow(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, in += Channels) {
    unsigned r = in[0], g = in[0], b = in[0];
    if constexpr (Channels >= 3) g = in[1], b = in[2];
    if constexpr (Channels == 2 || Channels == 4) {
      const unsigned alpha = in[Channels - 1];
      if (alpha != 255) r = overWhite(r, alpha), g = overWhite(g, alpha), b = overWhite(b, alpha);
    }
    if constexpr (Gray) {
      *out++ = Channels <= 2 ? static_cast<std::uint8_t>(r) : luma(r, g, b);
    } else {
      *out++ = static_cast<std::uint8_t>(r);
      *out++ = static_cast<std::uint8_t>(g);
      *out++ = static_cast<std::uint8_t>(b);
    }
  }
}

template <bool Gray>
void convertPngRowTo(const std::uint8_t* in, int channels, std::uint8_t* out, std::size_t width) {
  switch (channels) {
    case 1: convertRow<1, Gray>(in, out, width); break;
    case 2: convertRow<2, Gray>(in, out, width); break;
    case 3: convertRow<3, Gray>(in, out, width); break;
    default: convertRow<4, Gray>(in, out, width); break;
  }
}

void convertPngRow(const std::uint8_t* in, int channels, std::uint8_t* out, std::size_t width, bool gray) {
  if (gray) {
    convertPngRowTo<true>(in, channels, out, width);
  } else {
    convertPngRowTo<false>(in, channels, out, width);
  }
}

// The buffers live in the caller's frame, so nothing the error jump skips over owns memory.
bool readPngInto(png_structp png, png_infop info, std::string_view bytes, bool gray, Bitmap& bitmap,
                 std::vector<std::uint8_t>& decoded, std::vector<png_bytep>& rowPointers) {
  PngSource source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, pngRead);
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#if defined(PNG_IGNORE_ADLER32)
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > 200'000'000ULL) return false;
  // A header promising more pixels than the file's data could inflate to is refused
  // before the bitmap is made (a few bytes must not cost hundreds of megabytes).
  if (!inflatableFrom(static_cast<std::uint64_t>(png_get_rowbytes(png, info)) + 1, height, bytes.size())) return false;
  png_set_expand(png);    // palettes to RGB, gray below 8 bits to 8, transparency to alpha
  png_set_scale_16(png);  // 16 bits to 8, rounded
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  if (channels < 1 || channels > 4 || rowBytes != static_cast<std::size_t>(width) * channels) return false;
  bitmap.width = static_cast<int>(width);
  bitmap.height = static_cast<int>(height);
  bitmap.channels = gray ? 1 : 3;
  bitmap.pixels.resize(static_cast<std::size_t>(width) * height * bitmap.channels);
  const std::size_t outStride = static_cast<std::size_t>(width) * bitmap.channels;
  if (passes == 1) {
    // Row by row through one buffer.
    decoded.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, decoded.data(), nullptr);
      convertPngRow(decoded.data(), channels, bitmap.pixels.data() + y * outStride, width, gray);
    }
  } else {
    // Interlaced: the passes fill the whole image before it can be converted.
    decoded.resize(rowBytes * height);
    rowPointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rowPointers[y] = decoded.data() + y * rowBytes;
    png_read_image(png, rowPointers.data());
    for (png_uint_32 y = 0; y < height; ++y) {
      convertPngRow(rowPointers[y], channels, bitmap.pixels.data() + y * outStride, width, gray);
    }
  }
  return true;
}

std::optional<Bitmap> decodeWithLibpng(std::string_view bytes, bool gray) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  Bitmap bitmap;
  std::vector<std::uint8_t> decoded;
  std::vector<png_bytep> rowPointers;
  bool read = false;
  try {
    read = readPngInto(png, info, bytes, gray, bitmap, decoded, rowPointers);
  } catch (const std::bad_alloc&) {
    read = false;  // thrown by our buffers, never from inside libpng
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) return std::nullopt;
  return bitmap;
}


// --- The direct decoder -----------------------------------------------------------

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// libpng's own bounds, so both decoders accept the same images.
constexpr std::uint32_t kMaximumSide = 1'000'000;
constexpr std::uint32_t kMaximumChunkLength = 0x7fffffff;
// Above this the whole inflated image would sit in memory at once: libpng streams it.
constexpr std::uint64_t kMaximumInflatedSize = 1ULL << 30;

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool isChunk(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct PngLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorType = 0;
  int channels = 0;  // bytes per pixel
  std::uint8_t palette[256][4];  // RGBA; entries past the palette are opaque black, as libpng reads them
};

// The chunks in order up to the end of the image data: the layout, and the image data
// joined. False for anything the direct decoder leaves to libpng: another bit depth,
// interlacing, colour-key transparency, chunks out of place or malformed.
bool readChunks(const std::uint8_t* data, std::size_t size, PngLayout& layout, std::vector<std::uint8_t>& compressed) {
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  for (auto& entry : layout.palette) entry[0] = entry[1] = entry[2] = 0, entry[3] = 255;
  std::size_t offset = 8;
  bool header = false, palette = false, transparency = false, inData = false;
  int paletteSize = 0;
  while (size - offset >= 12) {
    const std::uint32_t length = bigEndian32(data + offset);
    const std::uint8_t* type = data + offset + 4;
    if (length > kMaximumChunkLength || length > size - offset - 12) return false;
    const std::uint8_t* body = data + offset + 8;
    offset += 12 + std::size_t{length};
    for (int i = 0; i < 4; ++i) {
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    }
    if (!header) {
      if (!isChunk(type, "IHDR") || length != 13) return false;
      layout.width = bigEndian32(body);
      layout.height = bigEndian32(body + 4);
      const int depth = body[8];
      layout.colorType = body[9];
      if (layout.width == 0 || layout.height == 0 || layout.width > kMaximumSide || layout.height > kMaximumSide) {
        return false;
      }
      if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
      switch (layout.colorType) {
        case 0: layout.channels = 1; break;
        case 2: layout.channels = 3; break;
        case 3: layout.channels = 1; break;
        case 4: layout.channels = 2; break;
        case 6: layout.channels = 4; break;
        default: return false;
      }
      header = true;
      continue;
    }
    if (isChunk(type, "IDAT")) {
      if (layout.colorType == 3 && !palette) return false;
      compressed.insert(compressed.end(), body, body + length);
      inData = true;
      continue;
    }
    if (inData) break;  // the image data has ended; what follows is not needed
    if (isChunk(type, "IHDR") || isChunk(type, "IEND")) return false;
    if (isChunk(type, "PLTE")) {
      if (palette || transparency || length == 0 || length % 3 != 0 || length > 768) return false;
      if (layout.colorType == 0 || layout.colorType == 4) return false;
      palette = true;
      paletteSize = static_cast<int>(length / 3);
      if (layout.colorType == 3) {
        for (int i = 0; i < paletteSize; ++i) {
          layout.palette[i][0] = body[3 * i], layout.palette[i][1] = body[3 * i + 1];
          layout.palette[i][2] = body[3 * i + 2];
        }
      }
    } else if (isChunk(type, "tRNS")) {
      if (layout.colorType != 3 || !palette || transparency || length == 0 ||
          length > static_cast<std::uint32_t>(paletteSize)) {
        return false;
      }
      transparency = true;
      for (std::uint32_t i = 0; i < length; ++i) layout.palette[i][3] = body[i];
    } else if (!(type[0] & 0x20)) {
      return false;  // an unknown chunk the image cannot be read without
    }
  }
  return inData;
}

#if defined(__SSE2__)
// The Paeth filter for 3- and 4-byte pixels, one pixel at a time with its channels
// side by side: each byte's predictor is the neighbour (left a, above b, above-left c)
// nearest to a + b - c, ties going to a, then b. Same result as the byte loop.
template <std::size_t bpp>
void unpaethPixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t length) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](const std::uint8_t* p) {
    std::uint32_t word = 0;
    std::memcpy(&word, p, bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
  };
  auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i + bpp <= length; i += bpp) {
    const __m128i b = load(previous + i);
    const __m128i x = load(row + i);
    const __m128i pa = absolute(_mm_sub_epi16(b, c));
    const __m128i pb = absolute(_mm_sub_epi16(a, c));
    const __m128i pc = absolute(_mm_add_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(b, c)));
    const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
    const __m128i takeA = _mm_cmpeq_epi16(smallest, pa);
    const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(smallest, pb));
    const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), _mm_set1_epi16(-1));
    const __m128i predicted = _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                           _mm_and_si128(takeC, c));
    const __m128i value = _mm_and_si128(_mm_add_epi16(x, predicted), _mm_set1_epi16(0xff));
    const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(value, value)));
    std::memcpy(row + i, &word, bpp);
    a = value;
    c = b;
  }
}

// The Sub and Average filters for 3- and 4-byte pixels, one pixel at a time: each
// byte adds its left neighbour, or the floor of the mean of its left and upper ones.
template <std::size_t bpp>
std::uint32_t loadPixel(const std::uint8_t* p) {
  std::uint32_t word = 0;
  std::memcpy(&word, p, bpp);
  return word;
}

template <std::size_t bpp>
void storePixel(std::uint8_t* p, __m128i v) {
  const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &word, bpp);
}

template <std::size_t bpp>
void unsubPixels(std::uint8_t* row, std::size_t length) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + bpp <= length; i += bpp) {
    a = _mm_add_epi8(_mm_cvtsi32_si128(static_cast<int>(loadPixel<bpp>(row + i))), a);
    storePixel<bpp>(row + i, a);
  }
}

template <std::size_t bpp>
void unaveragePixels(std::uint8_t* row, const std::uint8_t* previous, std::size_t length) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i + bpp <= length; i += bpp) {
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(loadPixel<bpp>(previous + i)));
    // (a + b) / 2 rounded down: the rounded-up mean less the odd bit.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(_mm_cvtsi32_si128(static_cast<int>(loadPixel<bpp>(row + i))), mean);
    storePixel<bpp>(row + i, a);
  }
}
#endif

// Undoes the row's filter in place; `previous` is the row above, already undone (zeros
// above the first row). False for an unknown filter.
bool unfilterRow(int filter, std::uint8_t* __restrict row, const std::uint8_t* __restrict previous, std::size_t length,
                 int bpp) {
  const std::size_t step = static_cast<std::size_t>(bpp);
  switch (filter) {
    case 0:
      return true;
    case 1:
#if defined(__SSE2__)
      if (bpp == 3) return unsubPixels<3>(row, length), true;
      if (bpp == 4) return unsubPixels<4>(row, length), true;
#endif
      for (std::size_t i = step; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      return true;
    case 2: {
      std::size_t i = 0;
#if defined(__SSE2__)
      for (; i + 16 <= length; i += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
      }
#endif
      for (; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      return true;
    }
    case 3:
#if defined(__SSE2__)
      if (bpp == 3) return unaveragePixels<3>(row, previous, length), true;
      if (bpp == 4) return unaveragePixels<4>(row, previous, length), true;
#endif
      for (std::size_t i = 0; i < step && i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i] / 2);
      for (std::size_t i = step; i < length; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + (unsigned{row[i - step]} + previous[i]) / 2);
      }
      return true;
    case 4:
#if defined(__SSE2__)
      if (bpp == 3) {
        unpaethPixels<3>(row, previous, length);
        return true;
      }
      if (bpp == 4) {
        unpaethPixels<4>(row, previous, length);
        return true;
      }
#endif
      for (std::size_t i = 0; i < step && i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
      for (std::size_t i = step; i < length; ++i) {
        const int a = row[i - step], b = previous[i], c = previous[i - step];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

template <bool Gray>
void convertPaletteRow(const std::uint8_t* in, const std::uint8_t (*palette)[4], std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* entry = palette[in[x]];
    unsigned r = entry[0], g = entry[1], b = entry[2];
    if (entry[3] != 255) r = overWhite(r, entry[3]), g = overWhite(g, entry[3]), b = overWhite(b, entry[3]);
    if constexpr (Gray) {
      *out++ = luma(r, g, b);
    } else {
      *out++ = static_cast<std::uint8_t>(r);
      *out++ = static_cast<std::uint8_t>(g);
      *out++ = static_cast<std::uint8_t>(b);
    }
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// Buffers kept by each decoding thread from one image to the next: fresh ones of a
// megabyte or more cost the kernel a page fault per page every time. Ones grown past
// this size are let go after use.
constexpr std::size_t kKeptBufferSize = 64u << 20;

struct ThreadBuffers {
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> inflated;

  void trim() {
    if (compressed.capacity() > kKeptBufferSize) std::vector<std::uint8_t>().swap(compressed);
    if (inflated.capacity() > kKeptBufferSize) std::vector<std::uint8_t>().swap(inflated);
  }
};

std::optional<Bitmap> decodeDirectInto(std::string_view bytes, bool gray, ThreadBuffers& buffers);

std::optional<Bitmap> decodeDirect(std::string_view bytes, bool gray) {
  thread_local ThreadBuffers buffers;
  std::optional<Bitmap> bitmap;
  try {
    bitmap = decodeDirectInto(bytes, gray, buffers);
  } catch (const std::bad_alloc&) {
    bitmap.reset();
  }
  buffers.trim();
  return bitmap;
}

std::optional<Bitmap> decodeDirectInto(std::string_view bytes, bool gray, ThreadBuffers& buffers) {
  PngLayout layout;
  std::vector<std::uint8_t>& compressed = buffers.compressed;
  compressed.clear();
  if (!readChunks(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), layout, compressed)) {
    return std::nullopt;
  }
  const std::size_t width = layout.width, height = layout.height;
  if (static_cast<std::uint64_t>(width) * height > 200'000'000ULL) return std::nullopt;
  const std::size_t rowBytes = width * static_cast<std::size_t>(layout.channels);
  const std::uint64_t inflatedSize = static_cast<std::uint64_t>(rowBytes + 1) * height;
  if (inflatedSize > kMaximumInflatedSize || !inflatableFrom(rowBytes + 1, height, compressed.size())) {
    return std::nullopt;
  }

  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  std::vector<std::uint8_t>& inflatedBuffer = buffers.inflated;
  try {
    inflatedBuffer.resize(inflatedSize);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::uint8_t* const inflated = inflatedBuffer.data();
  std::size_t usedIn = 0, produced = 0;
  // A stream whose checksum fails, or that holds more or less than the image, is left
  // to libpng, which reads what it can as before.
  if (libdeflate_zlib_decompress_ex(decompressor.get(), compressed.data(), compressed.size(), inflated,
                                    inflatedSize, &usedIn, &produced) != LIBDEFLATE_SUCCESS ||
      produced != inflatedSize) {
    return std::nullopt;
  }

  Bitmap bitmap;
  bitmap.width = static_cast<int>(width);
  bitmap.height = static_cast<int>(height);
  bitmap.channels = gray ? 1 : 3;
  bitmap.pixels.resize(width * height * bitmap.channels);
  const std::size_t outStride = width * bitmap.channels;
  const std::vector<std::uint8_t> zeros(rowBytes, 0);
  const std::uint8_t* previous = zeros.data();
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = inflated + y * (rowBytes + 1);
    if (!unfilterRow(row[0], row + 1, previous, rowBytes, layout.channels)) return std::nullopt;
    std::uint8_t* out = bitmap.pixels.data() + y * outStride;
    if (layout.colorType == 3) {
      if (gray) {
        convertPaletteRow<true>(row + 1, layout.palette, out, width);
      } else {
        convertPaletteRow<false>(row + 1, layout.palette, out, width);
      }
    } else {
      convertPngRow(row + 1, layout.channels, out, width, gray);
    }
    previous = row + 1;
  }
  return bitmap;
}

}  // namespace

std::optional<Bitmap> decodePng(std::string_view bytes, bool gray) {
  if (auto bitmap = decodeDirect(bytes, gray)) return bitmap;
  return decodeWithLibpng(bytes, gray);
}

std::optional<std::string_view> pngExifBlock(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return std::nullopt;
  for (std::size_t offset = 8; size - offset >= 12;) {
    const std::uint32_t length = bigEndian32(data + offset);
    if (length > kMaximumChunkLength || length > size - offset - 12) return std::nullopt;
    const std::uint8_t* type = data + offset + 4;
    if (isChunk(type, "eXIf")) return bytes.substr(offset + 8, length);
    if (isChunk(type, "IEND")) return std::nullopt;
    offset += 12 + std::size_t{length};
  }
  return std::nullopt;
}

namespace testing {
std::optional<Bitmap> decodePngDirect(std::string_view bytes, bool gray) { return decodeDirect(bytes, gray); }
std::optional<Bitmap> decodePngWithLibpng(std::string_view bytes, bool gray) { return decodeWithLibpng(bytes, gray); }
}  // namespace testing

}  // namespace tw::platform::image
