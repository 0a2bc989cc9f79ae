#pragma once
// The desktop session's D-Bus, which the panel's tray item and the desktop portal are
// reached on.
#include <gio/gio.h>

#include "gobject_ptr.h"

namespace mirel::app::gtk {

/// The session bus when the environment names one (DBUS_SESSION_BUS_ADDRESS, or the bus
/// socket in XDG_RUNTIME_DIR); null otherwise. Never starts a bus of its own, and a bus
/// that goes away later does not end the program.
[[nodiscard]] GPtr<GDBusConnection> session_bus();

/// Sends what is still queued for the session bus (a menu's answer to the Quit that ends
/// the program, say) before the program ends and takes it along.
void flush_session_bus();

}  // namespace mirel::app::gtk
