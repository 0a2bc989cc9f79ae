/*
 * Paces each event's deliveries through state shared under one mutex: offer stores the newest
 * scripts and queues send_next only if nothing pending will call it anyway; send_next starts the
 * waiting delivery or arms a rest timer; send_script sends one script, and its done callback sends
 * the next or, after the last, sets the rest and returns to send_next. Callbacks hold only weak
 * pointers, so they do nothing once the LatestDelivery is gone.
 */
#include "page/latest_delivery.h"

#include <utility>

namespace mirel::app::gtk {

LatestDelivery::LatestDelivery(LoopQueue& queue, Deliver deliver,
                               std::function<Clock::time_point()> clock, Later later)
    : queue_(queue), shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
  shared_->clock = std::move(clock);
  shared_->later = std::move(later);
}

ShellResult LatestDelivery::offer(const std::string& event, std::vector<std::string> scripts) {
  if (scripts.empty()) return {};
  {
    std::lock_guard lock(shared_->mutex);
    Slot& slot = shared_->slots[event];
    slot.waiting = std::move(scripts);
    // Each of these ends in send_next, which picks up the scripts just stored.
    if (slot.scheduled || slot.in_flight() || slot.resting) return {};
    slot.scheduled = true;
  }
  return queue_.request([weak = std::weak_ptr(shared_), event]() -> ShellResult {
    if (auto shared = weak.lock()) send_next(shared, event);
    return {};
  });
}

void LatestDelivery::send_next(const std::shared_ptr<Shared>& shared, const std::string& event) {
  std::optional<Clock::duration> rest;
  {
    std::lock_guard lock(shared->mutex);
    const auto found = shared->slots.find(event);
    if (found == shared->slots.end()) return;
    Slot& slot = found->second;
    slot.scheduled = false;
    if (slot.in_flight() || slot.resting || !slot.waiting) return;
    const Clock::time_point now = shared->clock();
    // `rested` starts at the clock's epoch, so an event's first delivery goes at once.
    if (now < slot.rested) {
      slot.resting = true;
      rest = slot.rested - now;
    } else {
      slot.sending = std::move(*slot.waiting);
      slot.waiting.reset();
      slot.next_script = 0;
      slot.sent = now;
    }
  }
  if (!rest) {
    send_script(shared, event);
    return;
  }
  // Rounded up so the timer does not fire before `rested` and start a second, tiny rest.
  shared->later(std::chrono::ceil<std::chrono::milliseconds>(*rest),
                [weak = std::weak_ptr(shared), event] {
                  auto shared = weak.lock();
                  if (!shared) return;
                  {
                    std::lock_guard lock(shared->mutex);
                    // Cleared first, as send_next returns at once while `resting` is set.
                    shared->slots[event].resting = false;
                  }
                  send_next(shared, event);
                });
}

// Sends the next script of the delivery under way; once the page has run the last one, the
// page rests and then the next delivery may go.
void LatestDelivery::send_script(const std::shared_ptr<Shared>& shared, const std::string& event) {
  std::string script;
  {
    std::lock_guard lock(shared->mutex);
    Slot& slot = shared->slots[event];
    // Reached only with a delivery under way, so next_script is within `sending`.
    script = std::move(slot.sending[slot.next_script++]);
  }
  shared->deliver(script, [weak = std::weak_ptr(shared), event] {
    auto shared = weak.lock();
    if (!shared) return;
    bool delivered = false;
    {
      std::lock_guard lock(shared->mutex);
      const auto found = shared->slots.find(event);
      if (found == shared->slots.end()) return;
      Slot& slot = found->second;
      delivered = slot.next_script == slot.sending.size();
      if (delivered) {
        slot.sending.clear();
        const Clock::time_point now = shared->clock();
        // A delivery begun at 100 ms and finished at 130 ms took 30 ms; with a factor of 2 the
        // next may go from 190 ms.
        slot.rested = now + kPageRestFactor * (now - slot.sent);
      }
    }
    // Outside the lock: `deliver` may finish at once and come back here.
    if (delivered) {
      send_next(shared, event);
    } else {
      send_script(shared, event);
    }
  });
}

}  // namespace mirel::app::gtk
