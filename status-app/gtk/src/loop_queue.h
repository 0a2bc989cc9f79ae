#pragma once
// Carries work from any thread onto the event-loop thread, in call order: one FIFO of
// owned jobs behind one mutex, drained by one idle source of the loop's main context.
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

/// The text of every request that comes after the event loop has ended.
inline constexpr const char* kLoopEnded = "the shell's event loop has ended";

class LoopQueue {
 public:
  /// A queue for `context`'s loop; the calling thread counts as the loop thread until
  /// bind_to_current_thread() says otherwise.
  explicit LoopQueue(GMainContext* context);
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;
  ~LoopQueue();

  void bind_to_current_thread();
  [[nodiscard]] bool on_loop_thread() const;

  /// Runs `request` now on the loop thread; from any other thread queues it and reports
  /// success at once (or the end of the loop).
  ShellResult request(std::function<ShellResult()> request);

  /// Runs `query` on the loop thread and waits for its value; fails at once when the loop
  /// has ended, also while waiting.
  template <class T>
  ShellValue<T> query(std::function<ShellValue<T>()> query) {
    if (on_loop_thread()) return query();
    auto slot = std::make_shared<Slot<T>>();
    post(std::make_unique<QueryJob<T>>(std::move(query), slot));
    return slot->wait();
  }

  /// Ends the queue: pending jobs are dropped (their waiters fail) and later ones refused.
  void close();

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };

  template <class T>
  struct Slot {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<ShellValue<T>> value;

    void fill(ShellValue<T> result) {
      std::lock_guard lock(mutex);
      if (!value) value = std::move(result);
      filled.notify_all();
    }
    ShellValue<T> wait() {
      std::unique_lock lock(mutex);
      filled.wait(lock, [&] { return value.has_value(); });
      return std::move(*value);
    }
  };

  // Answers its waiter in every case: with the value, or, dropped unrun, with the end.
  template <class T>
  struct QueryJob : Job {
    QueryJob(std::function<ShellValue<T>()> query, std::shared_ptr<Slot<T>> slot)
        : query(std::move(query)), slot(std::move(slot)) {}
    ~QueryJob() override { slot->fill(fail(std::string(kLoopEnded))); }
    void run() override { slot->fill(query()); }
    std::function<ShellValue<T>()> query;
    std::shared_ptr<Slot<T>> slot;
  };

  struct RequestJob : Job {
    explicit RequestJob(std::function<ShellResult()> request) : request(std::move(request)) {}
    void run() override { (void)request(); }
    std::function<ShellResult()> request;
  };

  /// False (and the job dropped) once the queue is closed.
  bool post(std::unique_ptr<Job> job);
  static gboolean drain(gpointer self);

  GMainContext* context_;
  mutable std::mutex mutex_;
  std::thread::id loop_thread_;
  std::deque<std::unique_ptr<Job>> jobs_;
  GSource* wake_ = nullptr;  // the pending idle source, at most one
  bool closed_ = false;
};

}  // namespace mirel::app::gtk
