#pragma once
// A one-shot time limit on the event loop of the thread that starts it.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <utility>

namespace mirel::app::gtk {

/// Runs a callback once, from the thread-default main context, after a while; starting it
/// again replaces what was pending, and nothing runs once this is cancelled or gone.
class LoopTimer {
 public:
  LoopTimer() = default;
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;
  ~LoopTimer() { cancel(); }

  void start(std::chrono::milliseconds after, std::function<void()> fire) {
    cancel();
    fire_ = std::move(fire);
    source_ = g_timeout_source_new(static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
        after.count(), 0, std::numeric_limits<gint>::max())));
    g_source_set_callback(source_, &LoopTimer::on_fire, this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
  }
  void cancel() {
    if (source_ != nullptr) {
      g_source_destroy(source_);
      g_source_unref(source_);
    }
    source_ = nullptr;
    fire_ = nullptr;
  }
  [[nodiscard]] bool running() const { return source_ != nullptr; }

 private:
  static gboolean on_fire(gpointer data) {
    auto* timer = static_cast<LoopTimer*>(data);
    // The source ends with this call; the callback may start the timer again, or end it.
    g_source_unref(std::exchange(timer->source_, nullptr));
    const auto fire = std::exchange(timer->fire_, nullptr);
    fire();
    return G_SOURCE_REMOVE;
  }

  GSource* source_ = nullptr;
  std::function<void()> fire_;
};

}  // namespace mirel::app::gtk
