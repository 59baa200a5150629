// Turns a scan made of weighted consecutive parts, each with its own step count,
// into one fraction between 0 and 1, delivered through a throttled observable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/foundation/value_observable.h"

namespace tw {

class Progress {
 public:
  Progress(std::vector<std::int64_t> parts, std::function<void(double)> block);

  // Reports the fraction reached inside the part under way (nothing while a
  // delivery is pending). The caller sets partTotal to a positive count first.
  void reportPartProgress();
  // Closes the part under way and reports.
  void finishPart();

  std::shared_ptr<ValueObservable<double>> valueObservable;
  std::vector<std::int64_t> parts;
  std::int64_t total = 0;
  std::int64_t currentIndex = -1;  // last finished part; -1 while the first runs
  std::int64_t current = 0;        // sum of the finished parts' weights
  std::int64_t partTotal = 0;      // steps of the part under way (set by the finder)
  std::int64_t partProgress = 0;   // steps done in the part under way (set by the finder)
};

}  // namespace tw
