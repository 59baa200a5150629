/*
 * Finds thumbnails in the user's caches that can be deleted. Each PNG in a size folder or in
 * fail/PROGRAM/ is opened without following links, then walked chunk by chunk until the first text
 * chunk keyed Thumb::URI. That URI, turned into a local path, decides whether the original still
 * exists. With `all`, every thumbnail is offered, and each is offered with its file size.
 */
#include "platform/linux/thumbnail_cache.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tw::platform {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr const char* kURIKey = "Thumb::URI";
// A URI longer than this is no thumbnail's; text chunks beyond it are not read.
constexpr std::uint32_t kLargestText = 64 * 1024;
// Chunks looked at before giving up on a file (a thumbnail has a handful).
constexpr int kMostChunks = 4096;

// Closes the descriptor on each of readThumbnail's early returns.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool readFully(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, offset);
    // A read interrupted by a signal is retried; an error or an early end of file fails.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// A file read through its first block, kept: a thumbnail's text chunks come early, so
// one read usually serves every chunk looked at.
class HeadReader {
 public:
  // Reads at most the first 4096 bytes; if that read fails, the head is emptied and every later
  // read goes to the file.
  HeadReader(int fd, off_t size) : _fd(fd) {
    _head.resize(static_cast<std::size_t>(std::min<off_t>(size, kHead)));
    if (!readFully(fd, _head.data(), _head.size(), 0)) _head.clear();
  }
  bool read(void* buffer, std::size_t size, off_t offset) const {
    // Served from the head only when the whole range lies inside it; a range crossing its end is
    // read from the file.
    if (offset >= 0 && static_cast<std::size_t>(offset) + size <= _head.size()) {
      std::memcpy(buffer, _head.data() + offset, size);
      return true;
    }
    return readFully(_fd, buffer, size, offset);
  }

 private:
  static constexpr off_t kHead = 4096;
  int _fd;
  std::string _head;
};

std::optional<std::string> inflateText(std::string_view compressed) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) return std::nullopt;
  // Output is capped at kLargestText: text that inflates to more, like corrupt data, fails and
  // gives none.
  std::string out(kLargestText, '\0');
  std::size_t produced = 0;
  if (libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressed.size(), out.data(), out.size(),
                                 &produced) != LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  out.resize(produced);
  return out;
}

// The value of a text chunk whose keyword is Thumb::URI; none for another keyword.
std::optional<std::string> uriOfTextChunk(const char type[4], std::string_view data) {
  const auto nul = data.find('\0');
  if (nul == std::string_view::npos || data.substr(0, nul) != kURIKey) return std::nullopt;
  std::string_view rest = data.substr(nul + 1);
  if (std::memcmp(type, "tEXt", 4) == 0) return std::string(rest);
  if (std::memcmp(type, "zTXt", 4) == 0) {
    // A zTXt keyword is followed by a method byte; only method 0, zlib, is inflated.
    if (rest.empty() || rest[0] != 0) return std::nullopt;
    return inflateText(rest.substr(1));
  }
  // iTXt: compression flag, method, language tag, translated keyword, text.
  if (rest.size() < 2) return std::nullopt;
  // The flag byte marks compressed text when it is 1; the method byte after it is skipped. The
  // loop then skips the language tag and the translated keyword, each ended by a NUL.
  const bool compressed = rest[0] == 1;
  rest.remove_prefix(2);
  for (int skip = 0; skip < 2; ++skip) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
  if (compressed) return inflateText(rest);
  return std::string(rest);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the original of a thumbnail is known to be gone: its path does not exist.
// An original that cannot be looked at (no right to search its folder) is not gone.
bool originalIsGone(const LinuxPlaces& places, const std::optional<std::string>& uri) {
  if (!uri) return true;  // names no original: it can never be shown
  const auto path = pathOfFileURI(*uri);
  if (!path) return false;  // another scheme or host: cannot tell
  struct stat st {};
  if (::lstat(places.system(*path).c_str(), &st) == 0) return false;
  // Only ENOENT or ENOTDIR mean the original is gone; any other failure keeps the thumbnail.
  return errno == ENOENT || errno == ENOTDIR;
}

// What reading a thumbnail tells: the original it names, and its size.
struct ThumbnailFacts {
  std::optional<std::string> uri;
  std::optional<std::int64_t> size;
};

ThumbnailFacts readThumbnail(const std::string& path) {
  ThumbnailFacts facts;
  // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; fstat then
  // demands a regular file.
  FileCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return facts;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return facts;
  // Set before the PNG is checked, so the size is reported even for a file that names no original.
  facts.size = st.st_size;
  const HeadReader reader(file.fd, st.st_size);
  unsigned char signature[8];
  if (!reader.read(signature, sizeof signature, 0) || std::memcmp(signature, kSignature, 8) != 0) return facts;
  off_t offset = 8;
  // A chunk is a 4-byte big-endian length, a 4-byte type, its data and a 4-byte check sum, so it
  // takes at least 12 bytes; the first one follows the 8-byte signature.
  for (int chunk = 0; chunk < kMostChunks && offset + 12 <= st.st_size; ++chunk) {
    unsigned char header[8];
    if (!reader.read(header, sizeof header, offset)) return facts;
    std::uint32_t length;
    std::memcpy(&length, header, 4);
    length = ntohl(length);
    const char* type = reinterpret_cast<const char*>(header + 4);
    const off_t data = offset + 8;
    // A length above the PNG maximum of 2^31-1, or data running past the file's end, ends the
    // walk.
    if (length > 0x7fffffffu || data + static_cast<off_t>(length) + 4 > st.st_size) return facts;
    if (std::memcmp(type, "IEND", 4) == 0) return facts;
    const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                      std::memcmp(type, "iTXt", 4) == 0;
    // Longer text chunks and other types are stepped over unread; the first Thumb::URI found ends
    // the walk.
    if (text && length <= kLargestText) {
      std::string contents(length, '\0');
      if (!reader.read(contents.data(), length, data)) return facts;
      if (auto uri = uriOfTextChunk(type, contents)) {
        facts.uri = std::move(uri);
        return facts;
      }
    }
    // A 13-byte chunk whose header sits at 33 has its data at 41, and the next chunk starts at 41
    // + 13 + 4 = 58.
    offset = data + static_cast<off_t>(length) + 4;  // past the data and its check sum
  }
  return facts;
}

bool isPNGName(std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".png"; }

void collect(const LinuxPlaces& places, const std::string& folder, const ListFolder& list, bool all,
             std::vector<JunkCandidate>& found) {
  auto entries = list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.kind != ListedEntry::Kind::file || !isPNGName(entry.name)) continue;
    const std::string path = folder + "/" + entry.name;
    const ThumbnailFacts facts = readThumbnail(path);
    if (all || originalIsGone(places, facts.uri)) found.push_back({path, {}, facts.size, "thumbnails", false});
  }
}

}  // namespace

std::optional<std::string> thumbnailURI(const std::string& path) { return readThumbnail(path).uri; }

std::optional<std::string> pathOfFileURI(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() <= scheme.size() || uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  rest.remove_prefix(slash);
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // A "%" needs two hex digits after it, so a "%2" at the end or a "%zz" rejects the URI.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    // A decoded NUL rejects the URI, since the path is later passed to lstat as a C string.
    if (byte == '\0') return std::nullopt;
    path += byte;
    i += 2;
  }
  return path;
}

std::vector<JunkCandidate> thumbnailCandidates(const LinuxPlaces& places, const ListFolder& list, bool all) {
  std::vector<JunkCandidate> found;
  // A cache folder that cannot be listed is skipped.
  for (const std::string& cache : {places.cache + "/thumbnails", places.home + "/.thumbnails"}) {
    auto sizes = list(cache);
    if (!sizes) continue;
    for (const auto& size : *sizes) {
      if (size.kind != ListedEntry::Kind::folder) continue;
      const std::string folder = cache + "/" + size.name;
      // Every subfolder except fail is read as a size folder, whatever its name.
      if (size.name != "fail") {
        collect(places, folder, list, all, found);
        continue;
      }
      // fail/PROGRAM/: the originals a program could not thumbnail.
      if (auto programs = list(folder)) {
        for (const auto& program : *programs) {
          if (program.kind == ListedEntry::Kind::folder) collect(places, folder + "/" + program.name, list, all, found);
        }
      }
    }
  }
  return found;
}

}  // namespace tw::platform
