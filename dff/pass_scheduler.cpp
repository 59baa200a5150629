#include "dff/pass_scheduler.h"

#include <stdexcept>
#include <thread>

#include "dff/duplicate.h"

namespace dff {

namespace {

// A pass of a group shorter than this is read by one thread, member after
// member; longer ones are shared out member by member.
constexpr std::int64_t kSharedPassBytes = 256 * 1024;

PassOutcome readPass(HashState& state) {
  PassOutcome outcome;
  try {
    bool complete = state.reader.read(state.md5);
    outcome.kind = complete ? PassOutcome::Kind::complete : PassOutcome::Kind::partial;
    state.md5.hashValue(outcome.hash);
  } catch (const std::runtime_error&) {
    outcome.kind = PassOutcome::Kind::failed;
  }
  return outcome;
}

}  // namespace

PassScheduler::PassScheduler(ParallelRunner& runner, Reports reports)
    : _runner(runner), _reports(std::move(reports)) {}

PassGroup* PassScheduler::addGroup(const std::vector<File*>& files) {
  auto group = std::make_unique<PassGroup>();
  for (File* file : files) {
    _states.push_back(std::make_unique<HashState>(file));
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
  std::int64_t bytes = 0;
  for (HashState* state : group->members) bytes += state->reader.nextPassBytes();
  if (bytes < kSharedPassBytes) {
    _jobs.push_back({group, 0, count});
  } else {
    for (std::size_t i = count; i-- > 0;) _jobs.push_back({group, i, i + 1});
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
    for (std::size_t i = job.first; i < job.last; ++i) {
      HashState& state = *job.group->members[i];
      if (callerThread && _reports.reading) _reports.reading(*state.file);
      job.group->outcomes[i] = readPass(state);
      std::size_t read = _passesRead.fetch_add(1, std::memory_order_relaxed) + 1;
      if (callerThread && _reports.passesRead) _reports.passesRead(read);
    }
    lock.lock();
    --_running;
    job.group->unread -= job.last - job.first;
    if (job.group->unread == 0) split(job.group);
    _changed.notify_all();
  }
  _changed.notify_all();
}

}  // namespace dff
