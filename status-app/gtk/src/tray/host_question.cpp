#include "tray/host_question.h"

#include <algorithm>

#include "tray/sni_item.h"

namespace mirel::app::gtk {
namespace {

// A watcher that works answers in milliseconds; one that has not answered within this
// limit is taken for stalled, not for an answer.
constexpr int kQuestionLimitMs = 2000;
// The pause before an unanswered question is asked again: doubling from the first to the
// longest, so that a watcher stopped for long is asked every few seconds, no more.
constexpr unsigned kFirstPauseMs = 500;
constexpr unsigned kLongestPauseMs = 5000;

GVariant* question() {
  return g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered");
}

bool says_hosted(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool hosted =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return hosted;
}

}  // namespace

HostQuestion::HostQuestion(GDBusConnection* bus, std::function<void(bool hosted)> answered)
    : bus_(bus), answered_(std::move(answered)) {}

HostQuestion::~HostQuestion() { stop(); }

void HostQuestion::ask(const std::string& watcher) {
  stop();
  watcher_ = watcher;
  pause_ms_ = kFirstPauseMs;
  send();
}

void HostQuestion::stop() {
  if (asking_) g_cancellable_cancel(asking_.get());
  asking_.reset();
  again_.cancel();
  watcher_.clear();
}

void HostQuestion::send() {
  asking_ = adopt(g_cancellable_new());
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", question(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kQuestionLimitMs, asking_.get(), &HostQuestion::on_reply, this);
}

void HostQuestion::on_reply(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const bool cancelled =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool hosted = says_hosted(reply);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;  // the question may be gone: touch nothing
  auto* asked = static_cast<HostQuestion*>(self);
  asked->asking_.reset();
  if (reply == nullptr) {
    // No answer: the host may well still be there. The question goes again after a pause.
    ++asked->unanswered_;
    asked->again_.start(std::chrono::milliseconds(asked->pause_ms_), [asked] { asked->send(); });
    asked->pause_ms_ = std::min(asked->pause_ms_ * 2, kLongestPauseMs);
    return;
  }
  ++asked->answers_;
  asked->pause_ms_ = kFirstPauseMs;
  asked->answered_(hosted);
}

bool hosted_now(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kQuestionLimitMs, nullptr, nullptr);
  const bool hosted = says_hosted(reply);
  if (reply != nullptr) g_variant_unref(reply);
  return hosted;
}

}  // namespace mirel::app::gtk
