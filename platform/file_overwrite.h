// Overwriting a file's data in place before it is unlinked (shredding). Only the
// ranges that hold data are written (SEEK_DATA/SEEK_HOLE): a sparse file's holes stay
// holes, so a small file claiming a huge size cannot fill the disk. Each pass writes
// random bytes and reaches the disk before the next begins (passes left together in
// the page cache would be written out as one). Written data is flushed in bounded
// batches and the caller's stop check runs between chunks, so a stop never waits for
// a whole large file.
#pragma once

#include <functional>

namespace tw::platform {

enum class OverwriteResult { done, failed, stopped };

// Bytes written between two stop checks, and between two flushes.
inline constexpr long kOverwriteChunk = 1 << 20;
inline constexpr long kOverwriteFlushBatch = 16 << 20;

// Overwrites the regular file open for writing as `fd` `passes` times. `shouldStop`
// (optional) is checked before each chunk; on a stop the file is left partly
// overwritten. `failed` leaves errno set.
OverwriteResult overwriteFileData(int fd, int passes, const std::function<bool()>& shouldStop = {});

}  // namespace tw::platform
