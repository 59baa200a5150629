// A value channel that delivers to one observer on the main queue, at most one
// delivery per 30 ms window; values arriving while a delivery is pending are dropped.
#pragma once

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

  // Throttled delivery; callable from any thread.
  void update(Value value) {
    if (updating()) return;  // a delivery is pending: this value is dropped
    setUpdating(true);
    scheduleDelivery(std::move(value));
  }

  // Read synchronously on the lock queue.
  bool updating() const {
    bool result = false;
    _lockQueue->sync([&] { result = _updating; });
    return result;
  }

  // Written asynchronously on the lock queue; skipped if the observable is gone.
  void setUpdating(bool value) {
    std::weak_ptr<ValueObservable> weakSelf = this->weak_from_this();
    _lockQueue->async([weakSelf, value] {
      if (auto self = weakSelf.lock()) self->_updating = value;
    });
  }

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
  explicit ValueObservable(std::function<void(Value)> observer)
      : block(std::move(observer)),
        _lockQueue(platform::DispatchQueue::makeSerial("ValueObservable.update.serializedQueue")) {}

  bool _updating = false;
  platform::QueuePtr _lockQueue;
};

}  // namespace tw
