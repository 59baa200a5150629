/*
 * Reads an image once through the platform image service as an 18 x 16 grayscale sample with its
 * capture time, builds the average and difference hashes from the pixels and the time as "%f"
 * seconds text, and judges two hashes alike by their Hamming distances. sampleImage and
 * hashOfSample keep reading apart from hashing, so a stored sample can be hashed without opening
 * the file; hashImage chains the two.
 */
#include "dff/image_hash.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/image/image_service.h"

namespace dff {

namespace {

// Packs the bits into 64-bit words, bit w*64+b going to bit b of word w, and XORs the words; the
// 272-bit dHash fills five words, the last holding 16 bits with zeros above. Equal bitsets always
// give equal keys.
template <std::size_t N>
std::uint64_t xorOfWords(const std::bitset<N>& bits) {
  std::uint64_t key = 0;
  for (std::size_t word = 0; word * 64 < N; ++word) {
    std::uint64_t value = 0;
    for (std::size_t bit = 0; bit < 64 && word * 64 + bit < N; ++bit) {
      if (bits[word * 64 + bit]) value |= std::uint64_t{1} << bit;
    }
    key ^= value;
  }
  return key;
}

}  // namespace

int aHammingDistance(const ImageHashValue& a, const ImageHashValue& b) {
  return static_cast<int>((a.aHash ^ b.aHash).count());
}

int dHammingDistance(const ImageHashValue& a, const ImageHashValue& b) {
  return static_cast<int>((a.dHash ^ b.dHash).count());
}

ImageHashValue hashPixels(const std::uint8_t* pixels) {
  ImageHashValue value;
  // Only the first 256 of the 288 pixels enter the mean and the average hash; their sum is at most
  // 65280, well inside unsigned.
  unsigned sum = 0;
  for (int i = 0; i < 256; ++i) sum += pixels[i];
  const unsigned average = sum / 256;
  for (int i = 0; i < 256; ++i) value.aHash[i] = pixels[i] > average;
  for (int row = 0; row < kImageHashHeight; ++row) {
    const std::uint8_t* line = pixels + row * kImageHashWidth;
    for (int x = 0; x < kImageHashWidth - 1; ++x) value.dHash[row * 17 + x] = line[x] > line[x + 1];
  }
  value.aKey = xorOfWords(value.aHash);
  value.dKey = xorOfWords(value.dHash);
  return value;
}

namespace {

// Seconds since 1970 printed with "%f", or "" without a readable time.
std::string captureTime(const std::optional<std::string>& text) {
  if (!text) return "";
  auto seconds = parseExifDate(*text);
  if (!seconds) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", *seconds);
  return buffer;
}

}  // namespace

ImageSample sampleImage(File& file) {
  // Pixels and capture time from one read of the file.
  auto image = tw::platform::image::createGrayscaleImageWithDate(file.path.str(), kImageHashWidth, kImageHashHeight);
  if (!image || image->pixels.size() != static_cast<std::size_t>(kImageHashWidth * kImageHashHeight)) {
    throw std::runtime_error("Failed to read image");
  }
  return {std::move(image->pixels), std::move(image->dateTimeOriginal)};
}

ImageHashValue hashOfSample(const ImageSample& sample) {
  ImageHashValue value = hashPixels(sample.pixels.data());
  value.date = captureTime(sample.dateTimeOriginal);
  return value;
}

ImageHashValue hashImage(File& file) { return hashOfSample(sampleImage(file)); }

std::optional<double> parseExifDate(const std::string& text) {
  std::tm parts{};
  int consumed = 0;
  // %n stores the characters read and is not counted in the result, so all six fields must match
  // and nothing may follow them: "2020:01:02 03:04:05 x" is rejected.
  if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
      consumed != static_cast<int>(text.size())) {
    return std::nullopt;
  }
  // Day 31 passes for any month, and mktime rolls it over, so "2021:02:31" becomes 3 March.
  if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 60) {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;  // the local zone decides
  std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(seconds);
}

std::string getImageCreationDate(const std::string& path) {
  return captureTime(tw::platform::image::exifDateTimeOriginal(path));
}

bool similar(const ImageHashValue& a, const ImageHashValue& b) {
  const int A = aHammingDistance(a, b);
  const int D = dHammingDistance(a, b);
  // Near hashes match whatever the dates. Otherwise both times are needed, cut to whole seconds,
  // and the limits loosen as shots get closer: 100 seconds apart allows A < 20 and D < 100, while
  // 300 seconds or more allows no match.
  if (A <= 9 && D < 50) return true;
  if (a.date.empty() || b.date.empty()) return false;
  const long long delta = std::llabs(static_cast<long long>(std::atof(a.date.c_str())) -
                                     static_cast<long long>(std::atof(b.date.c_str())));
  if (delta < 30) return A < 30 && D < 150;
  if (delta < 150) return A < 20 && D < 100;
  if (delta < 300) return A < 15 && D < 75;
  return false;
}

bool isImage(File& file) {
  const auto& type = file.getType();
  if (!type) return false;
  return tw::platform::image::isDecodableType(*type);
}

}  // namespace dff
