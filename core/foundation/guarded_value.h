// A public field that callers may assign while a scan's worker threads read it:
// every assignment and read takes the value's own lock; readers get a copy.
#pragma once

#include <mutex>
#include <utility>

namespace tw {

template <class T>
class GuardedValue {
 public:
  GuardedValue() = default;
  GuardedValue(T value) : _value(std::move(value)) {}  // NOLINT: reads like the plain field
  GuardedValue(const GuardedValue&) = delete;
  GuardedValue& operator=(const GuardedValue&) = delete;

  template <class U>
  GuardedValue& operator=(U&& value) {
    T replacement(std::forward<U>(value));
    std::lock_guard lock(_mutex);
    std::swap(_value, replacement);
    return *this;  // the old value is released outside the lock
  }

  T get() const {
    std::lock_guard lock(_mutex);
    return _value;
  }
  operator T() const { return get(); }  // NOLINT

 private:
  mutable std::mutex _mutex;
  T _value{};
};

}  // namespace tw
