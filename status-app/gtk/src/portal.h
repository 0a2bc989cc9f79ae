#pragma once
// The desktop portal (org.freedesktop.portal.Desktop) on the session bus: how to reach it,
// and its request pattern, where a method opens a request whose answer comes later as a
// Response signal.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "mirel/result.h"
#include "say_once.h"
#include "session_bus.h"

namespace mirel::app::gtk {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

/// A GLib error of a portal call as a short text: a missing portal or interface is named
/// as such, any other error by its message.
[[nodiscard]] std::string portal_error_text(const GError* error);

/// The object path the portal gives this connection's request or session ("request" or
/// "session") made with `token`: known before the call, so one whose answer never came
/// can still be closed.
[[nodiscard]] std::string portal_object_path(GDBusConnection* bus, const char* kind,
                                             const std::string& token);

/// Asks the portal to close the Request or Session at `path`, not waiting for the answer
/// (there is none to wait for when it is gone already).
void close_portal_object(GDBusConnection* bus, const std::string& path, const char* interface);

/// Whether a call failed because there was nothing to call: no portal on the bus, or no
/// such object (a Close of what is closed already).
[[nodiscard]] bool portal_object_absent(const GError* error);

/// What a request answered: its response code (0 success, 1 cancelled by the user, 2
/// ended otherwise) and its results (a{sv}).
struct PortalResponse {
  guint32 code = 2;
  VariantPtr results;
};

using PortalOutcome = Result<PortalResponse, std::string>;

/// One portal request in flight, served by the thread-default main context of the thread
/// that starts it (the event loop's), answers and time limit alike, so the loop goes on
/// with its other work meanwhile. A desktop may answer only once its user has answered a
/// dialog.
class PortalRequest {
 public:
  /// Calls `method` of `interface` on the portal with `parameters` (floating, consumed),
  /// whose options name the request `handle_token`. `done` runs once, from the loop, with
  /// the Response of the request the call opens, or with an error when the call fails or
  /// no answer came within `patience` (the request is then closed, so no dialog lingers).
  /// Only Responses at the request's own path are listened to.
  [[nodiscard]] static std::unique_ptr<PortalRequest> start(
      GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
      const std::string& handle_token, std::chrono::milliseconds patience,
      std::function<void(PortalOutcome)> done);

  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;
  /// Withdraws a request still unanswered (closing it); `done` does not run after this.
  ~PortalRequest();

  /// Lets go of the request without closing it, as when the portal that had it has left
  /// the bus; `done` does not run after this.
  void drop();

  struct State;

 private:
  explicit PortalRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace mirel::app::gtk
