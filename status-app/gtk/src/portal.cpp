#include "portal.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mirel::app::gtk {
namespace {

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, 600'000));
}

// The Response signals seen on one thread's private context while a request is open.
struct ResponseWait {
  std::vector<std::pair<std::string, PortalResponse>> seen;
  bool released = false;  // GDBus is done with this subscription
};

void on_response(GDBusConnection*, const char*, const char* path, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  PortalResponse response;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
  response.results.reset(results);
  static_cast<ResponseWait*>(data)->seen.emplace_back(path, std::move(response));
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

Result<PortalResponse, std::string> portal_request(GDBusConnection* bus, const char* interface,
                                                   const char* method, GVariant* parameters,
                                                   std::chrono::steady_clock::time_point deadline) {
  GMainContext* context = g_main_context_new();
  ResponseWait wait;
  // Subscribed before the call: the answer may come before the call returns.
  g_main_context_push_thread_default(context);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &wait,
      [](gpointer data) { static_cast<ResponseWait*>(data)->released = true; });
  g_main_context_pop_thread_default(context);

  Result<PortalResponse, std::string> outcome = fail(std::string());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, interface, method, parameters, G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, milliseconds_until(deadline), nullptr, &error);
  if (reply == nullptr) {
    outcome = fail(portal_error_text(error));
    g_error_free(error);
  } else {
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    const std::string request = path;
    g_variant_unref(reply);

    bool timed_out = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(milliseconds_until(deadline)));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    std::optional<PortalResponse> answer;
    for (;;) {
      const auto found = std::find_if(wait.seen.begin(), wait.seen.end(),
                                      [&](const auto& seen) { return seen.first == request; });
      if (found != wait.seen.end()) {
        answer = std::move(found->second);
        break;
      }
      if (timed_out) break;
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    if (answer) {
      outcome = std::move(*answer);
    } else {
      outcome = fail(std::string("the desktop portal did not answer in time"));
      // Nobody waits for this request any more: take it back, so no dialog lingers.
      g_dbus_connection_call(bus, kPortalName, request.c_str(), "org.freedesktop.portal.Request",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  // Signals already queued for the subscription still hold it: let them go first.
  while (!wait.released) g_main_context_iteration(context, TRUE);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  return outcome;
}

}  // namespace mirel::app::gtk
