#pragma once
// A monitor of the test's bus (org.freedesktop.DBus.Monitoring): it sees the messages that
// match its rules, whoever sends them and to whom, and never takes part itself.
#include <gio/gio.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mirel/shell_testing/session_bus.h"

namespace mirel::shell_testing {

class BusMonitor {
 public:
  /// Monitors the messages matching `rules` from now on; `seen` gets each one, on GDBus's
  /// own thread.
  BusMonitor(const SessionBus& bus, const std::vector<std::string>& rules,
             std::function<void(GDBusMessage*)> seen)
      : seen_(std::move(seen)),
        monitor_(g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr)) {
    if (monitor_ == nullptr) throw std::runtime_error("cannot reach the session bus");
    g_dbus_connection_add_filter(monitor_, &BusMonitor::filter, this, nullptr);
    std::vector<const char*> texts;
    for (const std::string& rule : rules) texts.push_back(rule.c_str());
    texts.push_back(nullptr);
    GVariant* became =
        g_dbus_connection_call_sync(monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                    g_variant_new("(^asu)", texts.data(), 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (became == nullptr) throw std::runtime_error("cannot monitor the session bus");
    g_variant_unref(became);
  }
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;
  ~BusMonitor() {
    g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
    g_object_unref(monitor_);
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    // The answer to BecomeMonitor is the only message this connection takes part in.
    if (!incoming || g_dbus_message_get_member(message) == nullptr) return message;
    static_cast<BusMonitor*>(self)->seen_(message);
    // Dropped: GDBus would answer a call it sees, and a monitor that sends anything is cut
    // off by the bus.
    g_object_unref(message);
    return nullptr;
  }

  std::function<void(GDBusMessage*)> seen_;
  GDBusConnection* monitor_;
};

}  // namespace mirel::shell_testing
