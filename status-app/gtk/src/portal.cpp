#include "portal.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "bus_subscription.h"

namespace mirel::app::gtk {

// Shared with the GLib callbacks, which hold it weakly: a callback that comes after the
// request was withdrawn finds nothing and does nothing.
struct PortalRequest::State : std::enable_shared_from_this<PortalRequest::State> {
  GPtr<GDBusConnection> bus;
  GPtr<GCancellable> cancellable{g_cancellable_new()};
  // The context the request was started on: its answers and its time limit both come there.
  GMainContext* context = nullptr;
  // Responses at the documented path, and at the one the call named if that differs (as
  // portals before handle tokens did).
  SignalSubscription expected_answer;
  SignalSubscription named_answer;
  GSource* timer = nullptr;
  std::string expected_path;  // where the portal documents the request to be
  std::string path;           // the request's object path, once the call has answered
  SayOnce<PortalOutcome> done;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    stop();
    if (context != nullptr) g_main_context_unref(context);
  }

  // Lets go of every GLib hook; the call, if still out, is cancelled.
  void stop() {
    expected_answer.reset();
    named_answer.reset();
    if (timer != nullptr) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    timer = nullptr;
    g_cancellable_cancel(cancellable.get());
  }
  // Takes the request back from the portal, by its answered path or else the documented one.
  void close_request() const {
    const std::string& known = path.empty() ? expected_path : path;
    if (!known.empty()) close_portal_object(bus.get(), known, "org.freedesktop.portal.Request");
  }
  // Tells the outcome once, last: the callback may withdraw (and so free) the request.
  void finish(PortalOutcome outcome) {
    if (!done.waiting()) return;
    stop();
    done(std::move(outcome));
  }
  SignalSubscription listen_at(const std::string& at);
};

namespace {

using Weak = std::weak_ptr<PortalRequest::State>;

void delete_weak(gpointer data) { delete static_cast<Weak*>(data); }

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  const auto state = static_cast<Weak*>(data)->lock();
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  PortalResponse response;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  state->finish(std::move(response));
}

}  // namespace

SignalSubscription PortalRequest::State::listen_at(const std::string& at) {
  return SignalSubscription(
      bus.get(),
      g_dbus_connection_signal_subscribe(bus.get(), kPortalName, "org.freedesktop.portal.Request",
                                         "Response", at.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         &on_response, new Weak(weak_from_this()), &delete_weak));
}

namespace {

void on_called(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const auto state = weak->lock();
  if (reply == nullptr) {
    // A withdrawn request's call ends cancelled; nobody waits for it.
    if (state && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      state->finish(fail(portal_error_text(error)));
    }
    g_error_free(error);
    return;
  }
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  if (state && state->done.waiting()) {
    state->path = path;
    if (state->path != state->expected_path) state->named_answer = state->listen_at(state->path);
  } else if (state) {
    // Answered after it was given up: take it back all the same (the path the portal
    // gave may differ from the documented one, which was closed already).
    if (state->expected_path != path) {
      state->path = path;
      state->close_request();
    }
  }
  g_variant_unref(reply);
}

gboolean on_timeout(gpointer data) {
  if (const auto state = static_cast<Weak*>(data)->lock()) {
    // This source ends with this call.
    g_source_unref(std::exchange(state->timer, nullptr));
    // Nobody waits for this request any more: take it back, so no dialog lingers.
    state->close_request();
    state->finish(fail(std::string("the desktop portal did not answer in time")));
  }
  return G_SOURCE_REMOVE;
}

// ":1.42" -> "1_42", as the portal names its objects after their sender.
std::string sender_part(const char* unique_name) {
  std::string part = (unique_name != nullptr && unique_name[0] == ':') ? unique_name + 1
                     : unique_name != nullptr                          ? unique_name
                                                                       : "";
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

}  // namespace

std::string portal_error_text(const GError* error) {
  if (error == nullptr) return "the desktop portal failed";
  if (g_dbus_error_is_remote_error(error)) {
    g_autofree char* name = g_dbus_error_get_remote_error(error);
    const std::string_view remote = name != nullptr ? name : "";
    if (remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        remote == "org.freedesktop.DBus.Error.NameHasNoOwner") {
      return "the desktop has no portal";
    }
    if (remote == "org.freedesktop.DBus.Error.UnknownMethod" ||
        remote == "org.freedesktop.DBus.Error.UnknownInterface" ||
        remote == "org.freedesktop.DBus.Error.UnknownObject") {
      return "the desktop portal does not offer this";
    }
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = "the desktop portal answered: " + std::string(copy->message);
    g_error_free(copy);
    return text;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "the desktop portal did not answer in time";
  }
  return "the desktop portal failed: " + std::string(error->message);
}

std::string portal_object_path(GDBusConnection* bus, const char* kind, const std::string& token) {
  return std::string(kPortalPath) + "/" + kind + "/" +
         sender_part(g_dbus_connection_get_unique_name(bus)) + "/" + token;
}

bool portal_object_absent(const GError* error) {
  if (error == nullptr || !g_dbus_error_is_remote_error(error)) return false;
  g_autofree char* name = g_dbus_error_get_remote_error(error);
  const std::string_view remote = name != nullptr ? name : "";
  return remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         remote == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         remote == "org.freedesktop.DBus.Error.UnknownMethod" ||
         remote == "org.freedesktop.DBus.Error.UnknownObject" ||
         remote == "org.freedesktop.DBus.Error.UnknownInterface";
}

void close_portal_object(GDBusConnection* bus, const std::string& path, const char* interface) {
  if (!g_variant_is_object_path(path.c_str())) return;
  g_dbus_connection_call(bus, kPortalName, path.c_str(), interface, "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

std::unique_ptr<PortalRequest> PortalRequest::start(GDBusConnection* bus, const char* interface,
                                                    const char* method, GVariant* parameters,
                                                    const std::string& handle_token,
                                                    std::chrono::milliseconds patience,
                                                    std::function<void(PortalOutcome)> done) {
  auto state = std::make_shared<State>();
  state->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  state->context = g_main_context_ref_thread_default();
  state->expected_path = portal_object_path(bus, "request", handle_token);
  state->done = SayOnce<PortalOutcome>(std::move(done));
  const auto wait_ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
      patience.count(), 1, std::numeric_limits<gint>::max()));
  // Subscribed before the call: the answer may come before the call returns.
  state->expected_answer = state->listen_at(state->expected_path);
  state->timer = g_timeout_source_new(wait_ms);
  g_source_set_callback(state->timer, &on_timeout, new Weak(state), &delete_weak);
  g_source_attach(state->timer, state->context);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, interface, method, parameters,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(wait_ms),
                         state->cancellable.get(), &on_called, new Weak(state));
  return std::unique_ptr<PortalRequest>(new PortalRequest(std::move(state)));
}

PortalRequest::~PortalRequest() {
  if (!state_->done.waiting()) return;
  state_->done.forget();
  state_->stop();
  state_->close_request();
}

void PortalRequest::drop() {
  state_->done.forget();
  state_->stop();
}

}  // namespace mirel::app::gtk
