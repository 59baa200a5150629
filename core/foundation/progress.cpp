/*
 * Turns per-part progress into an overall fraction, weighting each part by its share of the summed
 * weights, and reports it through a value observable. finishPart moves currentIndex to the
 * finished part and adds that part's weight to current. reportPartProgress treats the part after
 * currentIndex as the one in progress.
 */
#include "core/foundation/progress.h"

#include "core/foundation/fatal_error.h"

namespace tw {

Progress::Progress(std::vector<std::int64_t> weights, std::function<void(double)> block)
    : valueObservable(ValueObservable<double>::make(std::move(block))), parts(std::move(weights)) {
  for (std::int64_t part : parts) {
    // Any overflow of the summed weights ends the process instead of wrapping.
    if (__builtin_add_overflow(total, part, &total)) fatalError("Progress: arithmetic overflow of total");
  }
}

void Progress::reportPartProgress() {
  if (!valueObservable->beginUpdate()) return;  // no arithmetic while a delivery is pending
  const std::int64_t index = currentIndex + 1;
  if (index < 0 || index >= static_cast<std::int64_t>(parts.size())) fatalError("Progress: index out of range");
  // With weights {10, 30} and the first part finished (current 10), partProgress 5 of partTotal 10
  // gives (0.5 * 30 + 10) / 40 = 0.625.
  const double fraction = (static_cast<double>(partProgress) / static_cast<double>(partTotal) *
                               static_cast<double>(parts[static_cast<std::size_t>(index)]) +
                           static_cast<double>(current)) /
                          static_cast<double>(total);
  valueObservable->scheduleDelivery(fraction);
}

void Progress::finishPart() {
  if (__builtin_add_overflow(currentIndex, 1, &currentIndex)) fatalError("Progress: arithmetic overflow of currentIndex");
  if (currentIndex < 0 || currentIndex >= static_cast<std::int64_t>(parts.size())) fatalError("Progress: index out of range");
  if (__builtin_add_overflow(current, parts[static_cast<std::size_t>(currentIndex)], &current)) {
    fatalError("Progress: arithmetic overflow of current");
  }
  // Reset so the next part's reports start from zero.
  partTotal = 0;
  partProgress = 0;
  // Delivered through update rather than scheduleDelivery; with those weights the first finishPart
  // gives 10 / 40 = 0.25.
  valueObservable->update(static_cast<double>(current) / static_cast<double>(total));
}

}  // namespace tw
