#pragma once
// A value that only its own lock's holder may touch.
#include <mutex>
#include <utility>

namespace mirel::app {

/// Access to a Guarded value while its lock is held; the lock goes with this object.
template <class T>
class Locked {
 public:
  Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
  T& operator*() const { return value_; }
  T* operator->() const { return &value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T& value_;
};

/// One value with one lock. Hold the lock only for the reads and writes of the value.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Locked<T> lock() { return Locked<T>(mutex_, value_); }
  /// A copy taken under the lock.
  [[nodiscard]] T copy() {
    std::lock_guard guard(mutex_);
    return value_;
  }
  /// Replaces the value under the lock.
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace mirel::app
