/*
 * Keeps one slot per event: offer stores the newest script and queues at most one job, and
 * send_next moves the waiting script to in flight and hands it to deliver, whose done clears in
 * flight and sends the next. All slot state lives in Shared, reached through weak pointers, so
 * jobs and callbacks that outlive the object do nothing.
 */
#include "latest_delivery.h"

#include <utility>

namespace mirel::app::gtk {

LatestDelivery::LatestDelivery(LoopQueue& queue, Deliver deliver)
    : queue_(queue), shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

ShellResult LatestDelivery::offer(const std::string& event, std::string script) {
  {
    std::lock_guard lock(shared_->mutex);
    Slot& slot = shared_->slots[event];
    slot.waiting = std::move(script);
    // A queued job or the running script's done will pick the new script up, so no second job is
    // queued.
    if (slot.scheduled || slot.in_flight) return {};
    slot.scheduled = true;
  }
  return queue_.request([weak = std::weak_ptr(shared_), event]() -> ShellResult {
    if (auto shared = weak.lock()) send_next(shared, event);
    return {};
  });
}

void LatestDelivery::send_next(const std::shared_ptr<Shared>& shared, const std::string& event) {
  std::string script;
  {
    std::lock_guard lock(shared->mutex);
    const auto slot = shared->slots.find(event);
    if (slot == shared->slots.end()) return;
    slot->second.scheduled = false;
    if (slot->second.in_flight || !slot->second.waiting) return;
    script = std::move(*slot->second.waiting);
    slot->second.waiting.reset();
    slot->second.in_flight = true;
  }
  // `done` calls send_next again, which sends whatever was offered while this one ran.
  shared->deliver(script, [weak = std::weak_ptr(shared), event] {
    auto shared = weak.lock();
    if (!shared) return;
    {
      std::lock_guard lock(shared->mutex);
      const auto slot = shared->slots.find(event);
      if (slot == shared->slots.end()) return;
      slot->second.in_flight = false;
    }
    send_next(shared, event);
  });
}

}  // namespace mirel::app::gtk
