// Reads the hashing passes of files of equal size on several threads. Each group
// of same-size files is independent of the others: its members are read one
// pass at a time, side by side (identical bytes are hashed once per group), and
// after every pass the group splits by the digests so far into smaller groups,
// until every member is complete, unique or unreadable.
// All groups advance at once (the next pass of a group is queued as soon as its
// previous pass is read); every outcome and every split is recorded, so the
// caller can replay them afterwards in exactly the order a single reader would
// have produced them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dff/file_reader.h"
#include "dff/hash_value.h"
#include "dff/items.h"
#include "dff/md5.h"
#include "dff/parallel.h"

namespace dff {

// One file being hashed in passes.
struct HashState {
  HashState(File* file, std::vector<HashValue> known)
      : file(file), reader(file->path, file->size, file->stamp), known(std::move(known)) {}
  File* file;
  FileReader reader;
  MD5 md5;
  // The digests after each pass known beforehand (from the hash cache): those
  // passes are not read.
  std::vector<HashValue> known;
  // The digest after each pass so far, known or read.
  std::vector<HashValue> passes;
  // Whether `md5` holds every byte before the reader's offset (not after passes
  // that were known instead of read).
  bool hashedFromStart = true;
};

struct PassOutcome {
  enum class Kind { pending, failed, partial, complete };
  Kind kind = Kind::pending;
  HashValue hash{};  // the digest so far (partial) or of the whole file (complete)
};

// Files read together in one pass, and what became of them.
struct PassGroup {
  std::vector<HashState*> members;
  std::vector<PassOutcome> outcomes;  // one per member, for this pass
  // The split after the pass, in the order of the digest tree's walk: a member
  // left alone with its digest, or a new group of several.
  struct Next {
    HashState* single = nullptr;
    PassGroup* group = nullptr;
  };
  std::vector<Next> next;
  std::size_t unread = 0;  // members whose pass is not read yet
};

class PassScheduler {
 public:
  struct Reports {
    // Called on the caller's thread only: the file about to be read, and the
    // number of passes read so far (by any thread).
    std::function<void(const File&)> reading;
    std::function<void(std::size_t)> passesRead;
    std::function<bool()> stopped;
  };

  PassScheduler(ParallelRunner& runner, Reports reports);

  // A group of files of one size, before its first pass, with the digests known
  // for each (from the hash cache; empty when none).
  PassGroup* addGroup(const std::vector<File*>& files, std::vector<std::vector<HashValue>> known = {});
  // Reads until every group is resolved or the search is stopped.
  void run();
  std::size_t passesRead() const { return _passesRead.load(); }
  // Every file's state, after run().
  const std::vector<std::unique_ptr<HashState>>& states() const { return _states; }

 private:
  struct Job {
    PassGroup* group;
    std::size_t first, last;
  };
  void work(bool callerThread);
  void schedule(PassGroup* group);
  void split(PassGroup* group);

  ParallelRunner& _runner;
  Reports _reports;
  std::vector<std::unique_ptr<HashState>> _states;
  std::vector<std::unique_ptr<PassGroup>> _groups;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<Job> _jobs;  // taken from the end: groups are finished depth first
  std::size_t _running = 0;
  std::atomic<std::size_t> _passesRead{0};
};

}  // namespace dff
