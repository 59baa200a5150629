// Perceptual hashes of images: an average hash and a difference hash over an
// 18 x 16 grayscale thumbnail, plus the capture time, and the rule that decides
// whether two images look alike.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dff/items.h"

namespace dff {

inline constexpr int kImageHashWidth = 18;
inline constexpr int kImageHashHeight = 16;

struct ImageHashValue {
  std::bitset<272> dHash;  // bit (row * 17 + x): pixel (row, x) brighter than (row, x + 1)
  std::bitset<256> aHash;  // bit i: pixel i brighter than the mean of the first 256
  std::uint64_t aKey = 0;  // XOR of aHash's four 64-bit words
  std::uint64_t dKey = 0;  // XOR of the 64-bit words holding dHash
  std::string date;        // capture time as seconds since 1970 ("%f"), or empty

  friend bool operator==(const ImageHashValue& a, const ImageHashValue& b) {
    return a.aHash == b.aHash && a.dHash == b.dHash;
  }
  // Equal average hashes order by dKey, others by aKey: values whose aKeys agree
  // share a node of the search tree.
  friend bool operator<(const ImageHashValue& a, const ImageHashValue& b) {
    return a.aHash == b.aHash ? a.dKey < b.dKey : a.aKey < b.aKey;
  }
  friend bool operator>(const ImageHashValue& a, const ImageHashValue& b) { return b < a; }
};

int aHammingDistance(const ImageHashValue& a, const ImageHashValue& b);
int dHammingDistance(const ImageHashValue& a, const ImageHashValue& b);

// The hash of 18 x 16 grayscale pixels, row by row (the date is left empty).
ImageHashValue hashPixels(const std::uint8_t* pixels);

// What an image's hash is made from: its 18 x 16 grayscale pixels, row by row, and
// its capture time as the file records it ("yyyy:MM:dd HH:mm:ss").
struct ImageSample {
  std::vector<std::uint8_t> pixels;
  std::optional<std::string> dateTimeOriginal;
};

// Reads the sample of the image file. Throws std::runtime_error "Failed to read
// image" when the image cannot be decoded.
ImageSample sampleImage(File& file);
// The hash of a sample; the capture time is read in the local time zone.
ImageHashValue hashOfSample(const ImageSample& sample);

// The hash of the image file, capture time included. Throws std::runtime_error
// "Failed to read image" when the image cannot be decoded.
ImageHashValue hashImage(File& file);

// The capture time of the image at `path`, as seconds since 1970 printed with
// "%f", or "" without a readable "DateTimeOriginal".
std::string getImageCreationDate(const std::string& path);
// Parses an EXIF time "yyyy:MM:dd HH:mm:ss" in the local time zone.
std::optional<double> parseExifDate(const std::string& text);

// Whether two image hashes are close enough, allowing more difference for
// photos taken within moments of each other.
bool similar(const ImageHashValue& a, const ImageHashValue& b);

// Whether the file's type is one the image service decodes.
bool isImage(File& file);

}  // namespace dff
