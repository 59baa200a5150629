#include "dff/pass_scheduler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "dff/duplicate.h"

namespace dff {

namespace {

// A group's members are read side by side in batches of at most this many
// (each batch holds that many descriptors open during its pass)...
constexpr std::size_t kBatchMembers = 32;
// ...in chunks that together fill at most this much memory per thread.
constexpr std::size_t kBatchBufferBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxChunkBytes = 256 * 1024;
constexpr std::size_t kMinChunkBytes = 4096;

// Reads one pass of `count` members of a group side by side, chunk by chunk.
// Members in the same hash state (fed the same bytes so far) whose chunks are
// equal share the hashing: the first of them hashes the chunk, the others take
// over its updated state. MD5 of identical bytes is identical, so every digest
// is the one the member would have got on its own; copies cost a comparison
// instead of a second hash.
void readBatch(HashState** members, PassOutcome* outcomes, std::size_t count) {
  // Members of a group have one size and have read the same passes.
  const std::int64_t passBytes = members[0]->reader.nextPassBytes();
  const std::size_t chunk =
      std::clamp(kBatchBufferBytes / count / kMinChunkBytes * kMinChunkBytes, kMinChunkBytes, kMaxChunkBytes);
  thread_local std::vector<std::uint8_t> buffer;
  auto data = [&](std::size_t i) { return buffer.data() + i * chunk; };

  std::vector<std::size_t> state(count), next(count);
  std::vector<char> alive(count, 1);
  for (std::size_t i = 0; i < count; ++i) {
    HashState& member = *members[i];
    const std::size_t pass = member.passes.size();
    try {
      if (pass < member.known.size()) {
        // Known from an earlier search of the file as it was listed: not read.
        alive[i] = 0;
        const bool complete = member.reader.skipPass();
        outcomes[i] = {complete ? PassOutcome::Kind::complete : PassOutcome::Kind::partial, member.known[pass]};
        member.passes.push_back(member.known[pass]);
        member.hashedFromStart = false;
      } else if (!member.hashedFromStart) {
        // Read from here on: the running digest first takes the bytes known before.
        member.md5.reset();
        member.reader.readPrefix(member.md5);
        member.hashedFromStart = true;
      }
    } catch (const std::runtime_error&) {
      alive[i] = 0;
      outcomes[i].kind = PassOutcome::Kind::failed;
    }
  }

  if (std::find(alive.begin(), alive.end(), 1) == alive.end()) return;  // nothing to read
  if (buffer.size() < count * chunk) buffer.resize(count * chunk);

  // state[i]: the first member in the same hash state as member i.
  for (std::size_t i = 0; i < count; ++i) {
    if (!alive[i]) continue;
    state[i] = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (alive[j] && state[j] == j && members[j]->md5.sameState(members[i]->md5)) {
        state[i] = j;
        break;
      }
    }
  }
  for (std::int64_t done = 0; done < passBytes;) {
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(chunk, passBytes - done));
    for (std::size_t i = 0; i < count; ++i) {
      if (!alive[i]) continue;
      try {
        members[i]->reader.readChunk(data(i), length);
      } catch (const std::runtime_error&) {
        alive[i] = 0;
        outcomes[i].kind = PassOutcome::Kind::failed;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!alive[i]) continue;
      next[i] = i;
      for (std::size_t j = 0; j < i; ++j) {
        if (alive[j] && next[j] == j && state[j] == state[i] && std::memcmp(data(j), data(i), length) == 0) {
          next[i] = j;
          break;
        }
      }
      if (next[i] == i) members[i]->md5.update(data(i), length);
      else members[i]->md5 = members[next[i]]->md5;
    }
    state.swap(next);
    done += static_cast<std::int64_t>(length);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!alive[i]) continue;
    bool complete = false;
    try {
      complete = members[i]->reader.endPass();
    } catch (const std::runtime_error&) {
      outcomes[i].kind = PassOutcome::Kind::failed;
      continue;
    }
    outcomes[i].kind = complete ? PassOutcome::Kind::complete : PassOutcome::Kind::partial;
    members[i]->md5.hashValue(outcomes[i].hash);
    members[i]->passes.push_back(outcomes[i].hash);
  }
}

}  // namespace

PassScheduler::PassScheduler(ParallelRunner& runner, Reports reports)
    : _runner(runner), _reports(std::move(reports)) {}

PassGroup* PassScheduler::addGroup(const std::vector<File*>& files, std::vector<std::vector<HashValue>> known) {
  auto group = std::make_unique<PassGroup>();
  known.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    File* file = files[i];
    _states.push_back(std::make_unique<HashState>(file, std::move(known[i])));
    group->members.push_back(_states.back().get());
  }
  _groups.push_back(std::move(group));
  schedule(_groups.back().get());
  return _groups.back().get();
}

// Queues the next pass of every member (the caller holds the lock, or no thread runs yet).
void PassScheduler::schedule(PassGroup* group) {
  const std::size_t count = group->members.size();
  group->outcomes.assign(count, PassOutcome{});
  group->unread = count;
  // Batches are taken from the end: queue the last one first.
  const std::size_t batches = (count + kBatchMembers - 1) / kBatchMembers;
  for (std::size_t b = batches; b-- > 0;) {
    _jobs.push_back({group, b * kBatchMembers, std::min(count, (b + 1) * kBatchMembers)});
  }
}

// After a pass: members with the same digest so far form the next groups.
void PassScheduler::split(PassGroup* group) {
  Duplicate<HashValue, HashState*> byDigest;
  for (std::size_t i = 0; i < group->members.size(); ++i) {
    if (group->outcomes[i].kind == PassOutcome::Kind::partial) byDigest.add(group->outcomes[i].hash, group->members[i]);
  }
  for (auto& node : byDigest) {
    if (node.values.size() == 1) {
      node.values.front()->reader.close();
      group->next.push_back({node.values.front(), nullptr});
      continue;
    }
    auto child = std::make_unique<PassGroup>();
    child->members = std::move(node.values);
    group->next.push_back({nullptr, child.get()});
    _groups.push_back(std::move(child));
    schedule(_groups.back().get());
  }
}

void PassScheduler::run() {
  const auto caller = std::this_thread::get_id();
  _runner.forEach(_runner.threads(), [&](std::size_t) { work(std::this_thread::get_id() == caller); });
}

void PassScheduler::work(bool callerThread) {
  std::unique_lock lock(_mutex);
  for (;;) {
    if (_reports.stopped && _reports.stopped()) break;
    if (_jobs.empty()) {
      if (_running == 0) break;
      _changed.wait(lock);
      continue;
    }
    Job job = _jobs.back();
    _jobs.pop_back();
    ++_running;
    lock.unlock();
    const std::size_t count = job.last - job.first;
    if (callerThread && _reports.reading) _reports.reading(*job.group->members[job.first]->file);
    readBatch(job.group->members.data() + job.first, job.group->outcomes.data() + job.first, count);
    std::size_t read = _passesRead.fetch_add(count, std::memory_order_relaxed) + count;
    if (callerThread && _reports.passesRead) _reports.passesRead(read);
    lock.lock();
    --_running;
    job.group->unread -= job.last - job.first;
    const std::size_t queued = _jobs.size();
    if (job.group->unread == 0) split(job.group);
    // Waiting threads are woken only for new work, or to end when all is done.
    if (_jobs.size() > queued || (_jobs.empty() && _running == 0)) _changed.notify_all();
  }
  _changed.notify_all();
}

}  // namespace dff
