/*
 * Implements a wake-up channel with one receiver: any number of RefreshSender copies share one
 * RefreshQueue with a single RefreshReceiver through a shared_ptr. Sends are counted into pending
 * under the mutex, and one wait of the receiver folds however many have arrived into a single
 * Request. The queue also counts live senders, so the receiver learns Closed once the last one is
 * released. Through receiver_alive, senders learn that their sends no longer land.
 */
#include "mirel/app/refresh_channel.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace mirel::app {

namespace detail {
struct RefreshQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  // The number of requests since the last wake; three sends before a wait still give a single
  // Request and reset this to zero.
  std::size_t pending = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

namespace {

void add_sender(detail::RefreshQueue& queue) {
  std::lock_guard lock(queue.mutex);
  ++queue.senders;
}

}  // namespace

RefreshSender::RefreshSender(std::shared_ptr<detail::RefreshQueue> queue)
    : queue_(std::move(queue)) {
  add_sender(*queue_);
}

RefreshSender::RefreshSender(const RefreshSender& other) : queue_(other.queue_) {
  if (queue_) add_sender(*queue_);
}

RefreshSender& RefreshSender::operator=(const RefreshSender& other) {
  if (this != &other) {
    release();
    queue_ = other.queue_;
    if (queue_) add_sender(*queue_);
  }
  return *this;
}

// A move hands over the registration without counting it and leaves the source empty, so the
// source's destructor releases nothing.
RefreshSender::RefreshSender(RefreshSender&& other) noexcept : queue_(std::move(other.queue_)) {}

RefreshSender& RefreshSender::operator=(RefreshSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

RefreshSender::~RefreshSender() { release(); }

void RefreshSender::release() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // A receiver waiting for a request must learn that none can come any more.
  queue_->arrived.notify_all();
  queue_.reset();
}

bool RefreshSender::send() const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    ++queue_->pending;
  }
  queue_->arrived.notify_one();
  return true;
}

RefreshReceiver::RefreshReceiver(std::shared_ptr<detail::RefreshQueue> queue)
    : queue_(std::move(queue)) {}

RefreshReceiver::~RefreshReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_alive = false;
}

RefreshWake RefreshReceiver::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  queue_->arrived.wait_for(lock, timeout,
                           [this] { return queue_->pending > 0 || queue_->senders == 0; });
  // A request wins over closing: if the last sender sent and then went away, the pending request
  // is still delivered before Closed is reported.
  if (queue_->pending > 0) {
    queue_->pending = 0;
    return RefreshWake::Request;
  }
  return queue_->senders == 0 ? RefreshWake::Closed : RefreshWake::Timeout;
}

std::pair<RefreshSender, RefreshReceiver> make_refresh_channel() {
  auto queue = std::make_shared<detail::RefreshQueue>();
  return {RefreshSender(queue), RefreshReceiver(queue)};
}

}  // namespace mirel::app
