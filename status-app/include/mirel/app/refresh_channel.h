#pragma once
// Refresh requests from any thread to the poll thread: an unbounded queue of empty
// messages with many senders and one receiver.
#include <chrono>
#include <memory>
#include <utility>

namespace mirel::app {

namespace detail {
struct RefreshQueue;
}

/// One sending end; copies are further senders. The channel closes for the receiver
/// when the last sender is gone.
class RefreshSender {
 public:
  explicit RefreshSender(std::shared_ptr<detail::RefreshQueue> queue);
  RefreshSender(const RefreshSender& other);
  RefreshSender& operator=(const RefreshSender& other);
  RefreshSender(RefreshSender&& other) noexcept;
  RefreshSender& operator=(RefreshSender&& other) noexcept;
  ~RefreshSender();

  /// Queues one request without blocking; false when the receiver is gone.
  bool send() const;

 private:
  void release();
  std::shared_ptr<detail::RefreshQueue> queue_;
};

/// What a wait on the channel ended with.
enum class RefreshWake { Request, Timeout, Closed };

/// The single receiving end.
class RefreshReceiver {
 public:
  explicit RefreshReceiver(std::shared_ptr<detail::RefreshQueue> queue);
  RefreshReceiver(RefreshReceiver&&) noexcept = default;
  // Assigning over a live receiver would drop its channel while its senders still
  // believe someone listens.
  RefreshReceiver& operator=(RefreshReceiver&&) = delete;
  RefreshReceiver(const RefreshReceiver&) = delete;
  RefreshReceiver& operator=(const RefreshReceiver&) = delete;
  ~RefreshReceiver();

  /// Waits up to `timeout` for a request. A request takes every other one already
  /// queued with it; Closed only once nothing is queued and every sender is gone.
  [[nodiscard]] RefreshWake wait_for(std::chrono::nanoseconds timeout);

 private:
  std::shared_ptr<detail::RefreshQueue> queue_;
};

[[nodiscard]] std::pair<RefreshSender, RefreshReceiver> make_refresh_channel();

}  // namespace mirel::app
