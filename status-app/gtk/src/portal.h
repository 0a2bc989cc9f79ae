#pragma once
// The desktop portal (org.freedesktop.portal.Desktop) on the session bus: how to reach it,
// and its request pattern, where a method opens a request whose answer comes later as a
// Response signal.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "mirel/result.h"
#include "session_bus.h"

namespace mirel::app::gtk {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

/// A GLib error of a portal call as a short text: a missing portal or interface is named
/// as such, any other error by its message.
[[nodiscard]] std::string portal_error_text(const GError* error);

/// What a request answered: its response code (0 success, 1 cancelled by the user, 2
/// ended otherwise) and its results (a{sv}).
struct PortalResponse {
  guint32 code = 2;
  VariantPtr results;
};

/// Calls `method` of `interface` on the portal with `parameters` (floating, consumed) and
/// waits until `deadline` for the Response of the request it opens. The wait runs a main
/// context of its own, so no other work of the calling thread runs meanwhile; a request
/// left unanswered is closed.
[[nodiscard]] Result<PortalResponse, std::string> portal_request(
    GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
    std::chrono::steady_clock::time_point deadline);

}  // namespace mirel::app::gtk
