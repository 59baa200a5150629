/*
 * Holds a scan's interruption flag, its queued work items and its URL observable, and attaches the
 * context to a queue under one process-wide key so code running there can find it. startScan
 * attaches the context and records the item before submitting it. interrupt sets the flag before
 * cancelling, so work already running sees the stop at its next checkpoint.
 */
#include "core/foundation/file_finder_context.h"

namespace tw {

FileFinderContext::FileFinderContext(std::function<void(platform::URL)> block)
    : urlObservable(ValueObservable<platform::URL>::make(std::move(block))) {}

std::shared_ptr<FileFinderContext> FileFinderContext::make(std::function<void(platform::URL)> block) {
  // The constructor is private, so make_shared cannot reach it and the shared_ptr is built from
  // new instead.
  return std::shared_ptr<FileFinderContext>(new FileFinderContext(std::move(block)));
}

bool FileFinderContext::interrupted() const { return _interrupted.load(std::memory_order_acquire); }

void FileFinderContext::setInterrupted(bool value) { _interrupted.store(value, std::memory_order_release); }

void FileFinderContext::interrupt() {
  setInterrupted(true);
  for (auto& item : workItems) item->cancel();
  workItems.clear();
  // get() copies the handler under its lock, so it runs outside the lock and a concurrent
  // assignment cannot swap it out mid-call.
  if (auto handler = onInterrupted.get()) handler();
}

const platform::SpecificKey<FileFinderContext>& FileFinderContext::contextKey() {
  static const platform::SpecificKey<FileFinderContext> key;  // created once, thread-safely
  return key;
}

std::shared_ptr<FileFinderContext> FileFinderContext::currentContext() {
  return platform::DispatchQueue::currentSpecific(contextKey());
}

bool FileFinderContext::currentIsInterrupted() {
  auto context = currentContext();
  return context && context->interrupted();
}

void startScan(const std::shared_ptr<FileFinderContext>& context, const platform::QueuePtr& queue,
               std::function<void()> scan) {
  // Attached before the item is queued, so the scan finds the context from its first line; the
  // item is recorded before async so interrupt can cancel it.
  queue->setSpecific(FileFinderContext::contextKey(), context);
  auto item = std::make_shared<platform::WorkItem>(std::move(scan));
  context->workItems.push_back(item);
  queue->async(item);
}

}  // namespace tw
