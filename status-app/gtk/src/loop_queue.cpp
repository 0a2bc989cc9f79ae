/*
 * Runs work from any thread on the event-loop thread in call order: post appends a job under
 * mutex_ and attaches one idle source to the context if none is pending, drain runs the taken
 * batch outside the lock, and close refuses later jobs and destroys pending ones.
 */
#include "loop_queue.h"

#include <utility>

namespace mirel::app::gtk {

LoopQueue::LoopQueue(GMainContext* context)
    : context_(g_main_context_ref(context)), loop_thread_(std::this_thread::get_id()) {}

LoopQueue::~LoopQueue() {
  close();
  g_main_context_unref(context_);
}

void LoopQueue::bind_to_current_thread() {
  std::lock_guard lock(mutex_);
  loop_thread_ = std::this_thread::get_id();
}

bool LoopQueue::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

ShellResult LoopQueue::request(std::function<ShellResult()> request) {
  // On the loop thread the request runs inline and its result is returned; queued from elsewhere,
  // RequestJob discards that result.
  if (on_loop_thread()) return request();
  if (!post(std::make_unique<RequestJob>(std::move(request)))) {
    return fail(std::string(kLoopEnded));
  }
  return {};
}

bool LoopQueue::post(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      jobs_.push_back(std::move(job));
      // A non-null wake_ is already attached and will drain this job too.
      if (wake_ == nullptr) {
        wake_ = g_idle_source_new();
        g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
        g_source_set_callback(wake_, &LoopQueue::drain, this, nullptr);
        g_source_attach(wake_, context_);
      }
      return true;
    }
  }
  return false;  // `job` is dropped here, outside the lock: its waiter learns of the end
}

gboolean LoopQueue::drain(gpointer self) {
  auto* queue = static_cast<LoopQueue*>(self);
  std::deque<std::unique_ptr<Job>> jobs;
  {
    std::lock_guard lock(queue->mutex_);
    // Taking the batch and clearing wake_ first lets running jobs post again, into a new batch
    // with a new source.
    jobs.swap(queue->jobs_);
    g_source_unref(queue->wake_);
    queue->wake_ = nullptr;
  }
  for (auto& job : jobs) job->run();
  return G_SOURCE_REMOVE;
}

void LoopQueue::close() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    // The non-recursive mutex_ is released before `dropped` goes, so a job whose destruction calls
    // back into the queue does not deadlock.
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
    if (wake_ != nullptr) {
      g_source_destroy(wake_);
      g_source_unref(wake_);
      wake_ = nullptr;
    }
  }
  // `dropped` goes here, outside the lock.
}

}  // namespace mirel::app::gtk
