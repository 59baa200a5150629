// A value channel that delivers to one observer on the main queue, at most one
// delivery per 30 ms window; values arriving while a delivery is pending are dropped.
// The pending mark is an atomic flag: scanning code calls update() from pool threads,
// and it must never wait there for other work (with every pool thread busy that work
// would never run).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch.h"

namespace tw {

template <class Value>
class ValueObservable : public std::enable_shared_from_this<ValueObservable<Value>> {
 public:
  static constexpr platform::Duration kDeliveryDelay = std::chrono::milliseconds(30);

  static std::shared_ptr<ValueObservable> make(std::function<void(Value)> block) {
    return std::shared_ptr<ValueObservable>(new ValueObservable(std::move(block)));
  }

  // Throttled delivery; callable from any thread, never blocks.
  void update(Value value) {
    if (!beginUpdate()) return;  // a delivery is pending: this value is dropped
    scheduleDelivery(std::move(value));
  }

  // Marks a delivery pending; true for the one caller that found none pending.
  bool beginUpdate() {
    bool expected = false;
    return _updating.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  bool updating() const { return _updating.load(std::memory_order_acquire); }
  void setUpdating(bool value) { _updating.store(value, std::memory_order_release); }

  // Calls the observer with `value` on the main queue after the delivery delay, then
  // clears the flag. The pending block keeps the observable alive.
  void scheduleDelivery(Value value) {
    auto self = this->shared_from_this();
    platform::DispatchQueue::main()->asyncAfter(kDeliveryDelay, [self, value = std::move(value)]() mutable {
      self->block(value);
      self->setUpdating(false);
    });
  }

  std::function<void(Value)> block;

 private:
  explicit ValueObservable(std::function<void(Value)> observer) : block(std::move(observer)) {}

  std::atomic<bool> _updating{false};
};

}  // namespace tw
