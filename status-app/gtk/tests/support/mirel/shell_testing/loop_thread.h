#pragma once
// A GLib main loop on a thread of its own, with a main context of its own: what a test
// serves there on a bus (a portal, a watcher) answers while the test's own thread waits on
// something else.
#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace mirel::shell_testing {

class LoopThread {
 public:
  /// Starts the thread and runs `start` on it, its context the thread's default, then the
  /// loop; returns once `start` has run. `stop` runs there once the loop has ended, before
  /// what is still pending in the context.
  explicit LoopThread(std::function<void()> start, std::function<void()> stop = {})
      : stop_(std::move(stop)) {
    thread_ = std::thread([this, start = std::move(start)] {
      g_main_context_push_thread_default(context_);
      start();
      {
        std::lock_guard lock(mutex_);
        started_ = true;
      }
      changed_.notify_all();
      g_main_loop_run(loop_);
      if (stop_) stop_();
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  ~LoopThread() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::function<void()> stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace mirel::shell_testing
