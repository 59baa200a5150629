#include "platform/folder_reader.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/directory_records.h"
#include "platform/skipped_folders.h"

namespace tw::platform {
namespace {

constexpr std::size_t kReadChunk = 32 * 1024;  // bytes asked of each getdents64 call
constexpr unsigned kStatxMask = STATX_TYPE | STATX_INO | STATX_NLINK | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID;
// Cached attributes are good enough for measuring; a network file system need not
// be asked again for each entry.
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

void fill(const struct statx& sx, FolderEntryAttributes& attributes) {
  switch (sx.stx_mode & S_IFMT) {
    case S_IFREG: attributes.type = FolderEntryType::regular; break;
    case S_IFDIR: attributes.type = FolderEntryType::directory; break;
    case S_IFLNK: attributes.type = FolderEntryType::symlink; break;
    default: attributes.type = FolderEntryType::other; break;
  }
  attributes.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  attributes.fileIdentifier = sx.stx_ino;
  // Without a mount id (old kernels) the device tells file systems apart.
  attributes.mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : attributes.device;
  attributes.linkCount = sx.stx_nlink;
  attributes.allocatedSize = static_cast<std::uint64_t>(sx.stx_blocks) * 512;
  attributes.size = sx.stx_size;
}

// Whether statx marks the roots of mounts itself; without it an entry is a mount
// root when its mount differs from its folder's, which costs a statx per folder.
bool kernelMarksMountRoots() {
  static const bool marks = [] {
    struct statx sx {};
    return ::statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC, STATX_TYPE, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  }();
  return marks;
}

constexpr unsigned kBatchSize = 128;   // statx requests in flight per folder at most
constexpr std::size_t kMinBatch = 4;   // fewer entries than this are examined directly

}  // namespace

struct FolderReader::Buffers {
  std::vector<char> records;  // the getdents64 records of the folder being read
  std::size_t used = 0;
  std::size_t cursor = 0;
  int fd = -1;
  bool ownsFd = true;  // false while examining a folder the caller opened
  // Names given by the caller instead of the records (examine()).
  const std::vector<std::string_view>* givenNames = nullptr;
  std::vector<std::string> givenCopies;  // NUL-terminated copies of the batch's given names
  bool denied = false;  // a statx was refused for want of permission

  StatMode mode = StatMode::direct;
  bool ringReady = false;
  struct io_uring ring {};
  // The batch being handed out: names, results and their status (0 or -errno).
  struct statx results[kBatchSize];
  const char* names[kBatchSize];
  int status[kBatchSize];
  std::size_t batchCount = 0;
  std::size_t batchIndex = 0;
  bool marksMountRoots = false;
  std::uint64_t folderMountId = 0;  // only read when statx does not mark mount roots
};

std::atomic<FolderReader::StatMode> defaultMode{FolderReader::StatMode::batched};

FolderReader::StatMode FolderReader::defaultStatMode() { return defaultMode.load(); }
void FolderReader::setDefaultStatMode(StatMode mode) { defaultMode.store(mode); }

FolderReader::FolderReader(StatMode mode) : _buffers(std::make_unique<Buffers>()) {
  _buffers->marksMountRoots = kernelMarksMountRoots();
  _buffers->records.resize(4 * kReadChunk);
  if (mode == StatMode::batched && io_uring_queue_init(kBatchSize, &_buffers->ring, 0) == 0) {
    _buffers->ringReady = true;
    _buffers->mode = StatMode::batched;
  }
}

FolderReader::~FolderReader() {
  closeFolder();
  if (_buffers->ringReady) io_uring_queue_exit(&_buffers->ring);
}

FolderReader::StatMode FolderReader::statMode() const { return _buffers->mode; }

FolderReadResult FolderReader::readNames(const std::string& path, std::uint64_t entryLimit) {
  Buffers& b = *_buffers;
  closeFolder();
  b.used = 0;
  b.cursor = 0;
  b.batchCount = 0;
  b.batchIndex = 0;
  b.givenNames = nullptr;
  b.denied = false;
  FolderReadResult result;
  b.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (b.fd < 0) {
    result.error = errno;
    noteSkippedFolder(path, result.error);
    return result;
  }
  result.opened = true;
  struct statx own {};
  if (!b.marksMountRoots && ::statx(b.fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &own) == 0) {
    b.folderMountId = (own.stx_mask & STATX_MNT_ID) ? own.stx_mnt_id
                                                    : (static_cast<std::uint64_t>(own.stx_dev_major) << 32 | own.stx_dev_minor);
  }
  // All names are read before any entry is examined, so the count is known first.
  // Past the limit the records are no longer kept: the chunk is read over the last one.
  for (;;) {
    if (b.records.size() - b.used < kReadChunk) b.records.resize(b.records.size() * 2);
    long count = ::syscall(SYS_getdents64, b.fd, b.records.data() + b.used, kReadChunk);
    if (count < 0) noteSkippedFolder(path, errno);
    if (count <= 0) break;  // the end, or an error: what was read stands
    for (long offset = 0; offset < count;) {
      auto* record = reinterpret_cast<LinuxDirent64*>(b.records.data() + b.used + offset);
      offset += record->d_reclen;
      if (!isDotOrDotDot(record->d_name)) ++result.entryCount;
    }
    if (result.entryCount < entryLimit) b.used += static_cast<std::size_t>(count);
  }
  if (result.entryCount >= entryLimit) {
    result.overLimit = true;
    b.used = 0;
  }
  if (b.records.size() > 64 * kReadChunk) {
    // A huge folder does not keep its buffer for the rest of the walk.
    std::vector<char>(b.records.begin(), b.records.begin() + static_cast<std::ptrdiff_t>(b.used)).swap(b.records);
    if (b.records.size() < 4 * kReadChunk) b.records.resize(4 * kReadChunk);
  }
  return result;
}

void FolderReader::startExamining(int fd, const std::vector<std::string_view>& names) {
  Buffers& b = *_buffers;
  closeFolder();
  b.fd = fd;
  b.ownsFd = false;
  b.givenNames = &names;
  b.used = 0;
  b.cursor = 0;
  b.batchCount = 0;
  b.batchIndex = 0;
  b.denied = false;
  struct statx own {};
  if (!b.marksMountRoots && ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &own) == 0) {
    b.folderMountId = (own.stx_mask & STATX_MNT_ID) ? own.stx_mnt_id
                                                    : (static_cast<std::uint64_t>(own.stx_dev_major) << 32 | own.stx_dev_minor);
  }
}

bool FolderReader::entryWasDenied() const { return _buffers->denied; }

bool FolderReader::nextEntry(FolderEntryAttributes& attributes) {
  Buffers& b = *_buffers;
  for (;;) {
    while (b.batchIndex < b.batchCount) {
      std::size_t i = b.batchIndex++;
      if (b.status[i] == -EACCES) b.denied = true;
      if (b.status[i] != 0) continue;  // vanished meanwhile, or refused
      fill(b.results[i], attributes);
      attributes.isMountRoot = b.marksMountRoots ? (b.results[i].stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                                                 : attributes.mountId != b.folderMountId;
      attributes.name = b.names[i];
      return true;
    }
    if (!fillBatch()) return false;
  }
}

// Examines the next names of the folder: through the ring when there are enough of
// them to be worth one submission, directly otherwise.
bool FolderReader::fillBatch() {
  Buffers& b = *_buffers;
  b.batchCount = 0;
  b.batchIndex = 0;
  if (b.givenNames) {
    // Copies, each ended by a NUL, for the kernel; kept until the batch is handed out.
    b.givenCopies.clear();
    b.givenCopies.reserve(kBatchSize);
    while (b.cursor < b.givenNames->size() && b.givenCopies.size() < kBatchSize) {
      b.givenCopies.emplace_back((*b.givenNames)[b.cursor++]);
    }
    for (const auto& name : b.givenCopies) b.names[b.batchCount++] = name.c_str();
  }
  while (!b.givenNames && b.cursor < b.used && b.batchCount < kBatchSize) {
    auto* record = reinterpret_cast<LinuxDirent64*>(b.records.data() + b.cursor);
    b.cursor += record->d_reclen;
    if (!isDotOrDotDot(record->d_name)) b.names[b.batchCount++] = record->d_name;
  }
  if (b.batchCount == 0) return false;
  if (!b.ringReady || b.batchCount < kMinBatch) {
    for (std::size_t i = 0; i < b.batchCount; ++i) {
      b.status[i] = ::statx(b.fd, b.names[i], kStatxFlags, kStatxMask, &b.results[i]) == 0 ? 0 : -errno;
    }
    return true;
  }
  for (std::size_t i = 0; i < b.batchCount; ++i) {
    struct io_uring_sqe* sqe = io_uring_get_sqe(&b.ring);
    io_uring_prep_statx(sqe, b.fd, b.names[i], kStatxFlags, kStatxMask, &b.results[i]);
    io_uring_sqe_set_data64(sqe, i);
    b.status[i] = -EINPROGRESS;
  }
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(&b.ring, static_cast<unsigned>(b.batchCount));
  } while (submitted == -EINTR);
  std::size_t pending = submitted < 0 ? 0 : static_cast<std::size_t>(submitted);
  // A ring that refuses requests is not used again: what it still holds is never sent.
  if (pending < b.batchCount) b.ringReady = false;
  while (pending > 0) {
    struct io_uring_cqe* cqe = nullptr;
    int waited = io_uring_wait_cqe(&b.ring, &cqe);
    if (waited == -EINTR) continue;
    if (waited != 0) {
      b.ringReady = false;
      break;
    }
    std::size_t i = io_uring_cqe_get_data64(cqe);
    if (i < b.batchCount) b.status[i] = cqe->res < 0 ? cqe->res : 0;
    io_uring_cqe_seen(&b.ring, cqe);
    --pending;
  }
  // Requests the ring did not take are examined directly.
  for (std::size_t i = 0; i < b.batchCount; ++i) {
    if (b.status[i] == -EINPROGRESS) {
      b.status[i] = ::statx(b.fd, b.names[i], kStatxFlags, kStatxMask, &b.results[i]) == 0 ? 0 : -errno;
    }
  }
  return true;
}

void FolderReader::closeFolder() {
  if (_buffers->fd >= 0 && _buffers->ownsFd) ::close(_buffers->fd);
  _buffers->fd = -1;
  _buffers->ownsFd = true;
  _buffers->givenNames = nullptr;
}

bool FolderReader::readAttributes(const std::string& path, FolderEntryAttributes& attributes) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &sx) != 0) return false;
  fill(sx, attributes);
  attributes.isMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  attributes.name = {};
  return true;
}

}  // namespace tw::platform
