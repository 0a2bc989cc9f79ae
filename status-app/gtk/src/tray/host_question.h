#pragma once
// The question a panel's watcher answers: whether a host that shows items is registered
// with it (IsStatusNotifierHostRegistered). Only the watcher's answer counts. A question
// it leaves unanswered (stalled by a busy machine, or failing) says nothing about the
// host, so it is asked again, each time with its own limit, until the watcher answers.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "gobject_ptr.h"
#include "loop_timer.h"

namespace mirel::app::gtk {

/// Loop thread only.
class HostQuestion {
 public:
  /// `answered` runs on the loop thread with each answer of the watcher.
  HostQuestion(GDBusConnection* bus, std::function<void(bool hosted)> answered);
  HostQuestion(const HostQuestion&) = delete;
  HostQuestion& operator=(const HostQuestion&) = delete;
  ~HostQuestion();

  /// Asks the watcher whose unique bus name is `watcher`, now; a question still open is
  /// dropped.
  void ask(const std::string& watcher);
  /// Drops the question: the watcher has left.
  void stop();

  /// Answers received, and questions that went unanswered (each asked again).
  [[nodiscard]] int answers() const { return answers_; }
  [[nodiscard]] int unanswered() const { return unanswered_; }

 private:
  static void on_reply(GObject* bus, GAsyncResult* result, gpointer self);
  void send();

  GDBusConnection* bus_;  // the tray's, alive as long as this
  std::function<void(bool)> answered_;
  std::string watcher_;
  GPtr<GCancellable> asking_;
  LoopTimer again_;  // the pause before the question is asked again
  unsigned pause_ms_ = 0;
  int answers_ = 0;
  int unanswered_ = 0;
};

/// The answer of the watcher that owns its well-known name, waited for within the same
/// limit; false without an answer (for the start: the question is asked again once the
/// watcher is followed).
[[nodiscard]] bool hosted_now(GDBusConnection* bus);

}  // namespace mirel::app::gtk
