#include "portal.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace mirel::app::gtk {

// Shared with the GLib callbacks, which hold it weakly: a callback that comes after the
// request was withdrawn finds nothing and does nothing.
struct PortalRequest::State {
  GPtr<GDBusConnection> bus;
  GPtr<GCancellable> cancellable{g_cancellable_new()};
  guint subscription = 0;
  guint timer = 0;
  std::string path;  // the request's object path, once the call has answered
  // Responses that came before the call's answer named this request's path.
  std::vector<std::pair<std::string, PortalResponse>> early;
  std::function<void(PortalOutcome)> done;

  // Lets go of every GLib hook; the call, if still out, is cancelled.
  void stop() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = 0;
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    g_cancellable_cancel(cancellable.get());
  }
  void close_request() const {
    if (path.empty()) return;
    g_dbus_connection_call(bus.get(), kPortalName, path.c_str(), "org.freedesktop.portal.Request",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }
  // Runs `done` once, last: it may withdraw (and so free) the request that calls it.
  void finish(PortalOutcome outcome) {
    if (!done) return;
    auto callback = std::move(done);
    done = nullptr;
    stop();
    callback(std::move(outcome));
  }
};

namespace {

using Weak = std::weak_ptr<PortalRequest::State>;

void delete_weak(gpointer data) { delete static_cast<Weak*>(data); }

void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  const auto state = static_cast<Weak*>(data)->lock();
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  PortalResponse response;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  if (state->path.empty()) {
    state->early.emplace_back(path, std::move(response));
  } else if (state->path == path) {
    state->finish(std::move(response));
  }
}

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
  if (state && state->done) {
    state->path = path;
    auto found = std::find_if(state->early.begin(), state->early.end(),
                              [&](const auto& seen) { return seen.first == state->path; });
    if (found != state->early.end()) {
      PortalResponse response = std::move(found->second);
      state->early.clear();
      state->finish(std::move(response));
    } else {
      state->early.clear();
    }
  } else if (state) {
    // Answered after it was given up: take it back all the same.
    state->path = path;
    state->close_request();
  }
  g_variant_unref(reply);
}

gboolean on_timeout(gpointer data) {
  if (const auto state = static_cast<Weak*>(data)->lock()) {
    state->timer = 0;  // this source ends with this call
    // Nobody waits for this request any more: take it back, so no dialog lingers.
    state->close_request();
    state->finish(fail(std::string("the desktop portal did not answer in time")));
  }
  return G_SOURCE_REMOVE;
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

std::unique_ptr<PortalRequest> PortalRequest::start(GDBusConnection* bus, const char* interface,
                                                    const char* method, GVariant* parameters,
                                                    std::chrono::milliseconds patience,
                                                    std::function<void(PortalOutcome)> done) {
  auto state = std::make_shared<State>();
  state->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  state->done = std::move(done);
  const auto wait_ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
      patience.count(), 1, std::numeric_limits<gint>::max()));
  // Subscribed before the call: the answer may come before the call returns.
  state->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_response, new Weak(state), &delete_weak);
  state->timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, wait_ms, &on_timeout, new Weak(state), &delete_weak);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, interface, method, parameters,
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(wait_ms),
                         state->cancellable.get(), &on_called, new Weak(state));
  return std::unique_ptr<PortalRequest>(new PortalRequest(std::move(state)));
}

PortalRequest::~PortalRequest() {
  if (!state_->done) return;
  state_->done = nullptr;
  state_->stop();
  state_->close_request();
}

}  // namespace mirel::app::gtk
