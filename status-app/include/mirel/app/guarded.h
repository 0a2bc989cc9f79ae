#pragma once
// A value that only its own lock's holder may touch.
#include <memory>
#include <mutex>
#include <utility>

namespace mirel::app {

/// Access to a Guarded value while its lock is held; the lock goes with this object.
template <class T>
class Locked {
 public:
  Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
  /// For a lock the caller already holds.
  Locked(std::adopt_lock_t, std::mutex& mutex, T& value)
      : lock_(mutex, std::adopt_lock), value_(value) {}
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

/// A Guarded value that readers may also keep past the lock, unchanged and without a copy
/// (`share`). A writer that takes the lock while a reader still keeps the value works on a
/// copy of its own, so a kept value never changes; otherwise nothing is copied.
template <class T>
class SharedGuarded {
 public:
  SharedGuarded() = default;
  explicit SharedGuarded(T value) : value_(std::make_shared<T>(std::move(value))) {}
  SharedGuarded(const SharedGuarded&) = delete;
  SharedGuarded& operator=(const SharedGuarded&) = delete;

  [[nodiscard]] Locked<T> lock() {
    std::unique_lock guard(mutex_);
    // Under the lock no reader can take the value, so a count of one cannot grow; one that
    // falls meanwhile costs a needless copy at worst.
    if (value_.use_count() > 1) {
      value_ = std::make_shared<T>(std::as_const(*value_));
    } else {
      // The count is read relaxed. A new owner's release is an acquire-release step on the
      // same count, after the last reader's own: it orders that reader's reads, done before
      // it let go, before the writes to come. (A fence would do as much, but
      // ThreadSanitizer cannot see fences, and this way it checks the code that ships.)
      (void)std::shared_ptr<T>(value_);
    }
    guard.release();
    return Locked<T>(std::adopt_lock, mutex_, *value_);
  }
  /// The value as it is now, kept unchanged for as long as the caller holds it.
  [[nodiscard]] std::shared_ptr<const T> share() {
    std::lock_guard guard(mutex_);
    return value_;
  }
  /// A copy taken under the lock.
  [[nodiscard]] T copy() {
    std::lock_guard guard(mutex_);
    return *value_;
  }
  /// Replaces the value under the lock.
  void set(T value) {
    auto fresh = std::make_shared<T>(std::move(value));
    std::lock_guard guard(mutex_);
    value_ = std::move(fresh);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> value_ = std::make_shared<T>();
};

}  // namespace mirel::app
