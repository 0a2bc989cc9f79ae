#include "session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace mirel::app::gtk {

GPtr<GDBusConnection> session_bus() {
  // Without a named bus GLib would try to start one through X11 (dbus-launch); a desktop
  // session always names its bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  const bool named = (address != nullptr && *address != '\0') ||
                     (runtime != nullptr && *runtime != '\0' &&
                      std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored));
  if (!named) return nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A bus that goes away ends what is reached through it, not the program.
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return adopt(bus);
}

void flush_session_bus() {
  // A bus that is gone fails the flush at once; one that works takes what is queued into
  // its socket's buffer without waiting on the desktop.
  if (const auto bus = session_bus())
    (void)g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

}  // namespace mirel::app::gtk
