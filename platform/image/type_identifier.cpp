/*
 * Maps files to uniform type identifiers. typeIdentifierOfFile uses lstat to classify folders,
 * symlinks and other non-regular files. For a regular file it reads up to 16 leading bytes and
 * passes them to typeIdentifierOfContent, which tests magic signatures in a fixed order and falls
 * back to public.data.
 */
#include "platform/image/type_identifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform::image {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// ISO base media files ("....ftypBRND"): the major brand tells HEIC, HEIF and AVIF.
std::optional<std::string> isoMediaType(std::string_view bytes) {
  // Bytes 4–7 hold the box type and 8–11 the major brand, so "\0\0\0\x18ftypavif" yields AVIF. An
  // unknown brand returns none, and the caller goes on to the BMP test.
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  std::string_view brand = bytes.substr(8, 4);
  for (std::string_view heic : {"heic", "heix", "hevc", "hevx", "heim", "heis"}) {
    if (brand == heic) return kTypeHEIC;
  }
  if (brand == "mif1" || brand == "msf1") return kTypeHEIF;
  if (brand == "avif" || brand == "avis") return kTypeAVIF;
  return std::nullopt;
}

}  // namespace

std::string typeIdentifierOfContent(std::string_view bytes) {
  if (startsWith(bytes, "\xFF\xD8\xFF")) return kTypeJPEG;
  if (startsWith(bytes, "\x89PNG\r\n\x1A\n")) return kTypePNG;
  if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return kTypeGIF;
  // Explicit lengths keep the embedded NUL bytes, which would otherwise end the literals early.
  if (startsWith(bytes, std::string_view("II*\0", 4)) || startsWith(bytes, std::string_view("MM\0*", 4))) {
    return kTypeTIFF;
  }
  if (startsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return kTypeWebP;
  if (auto iso = isoMediaType(bytes)) return *iso;
  if (startsWith(bytes, "BM") && bytes.size() >= 14) return kTypeBMP;
  return kTypeData;
}

std::optional<std::string> typeIdentifierOfFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return kTypeFolder;
  if (S_ISLNK(info.st_mode)) return kTypeSymlink;
  if (!S_ISREG(info.st_mode)) return kTypeData;
  // O_NOFOLLOW makes the open fail, giving none, if the path became a link after lstat.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[16];
  // One read only: a short or empty file yields fewer bytes, and an empty one ends as public.data.
  ssize_t count = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (count < 0) return std::nullopt;
  return typeIdentifierOfContent(std::string_view(buffer, static_cast<std::size_t>(count)));
}

}  // namespace tw::platform::image
