#include "bus_subscription.h"

namespace mirel::app::gtk {
namespace {

// Neither call is waited for: the bus takes a connection's messages in the order they
// were sent, so a rule is in place before any call sent after it is handled.
void call_bus(GDBusConnection* bus, const char* method, const std::string& rule) {
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", method, g_variant_new("(s)", rule.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

BusMatchRule::BusMatchRule(GDBusConnection* bus, std::string rule)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), rule_(std::move(rule)) {
  call_bus(bus_.get(), "AddMatch", rule_);
}

void BusMatchRule::reset() {
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) {
    call_bus(bus_.get(), "RemoveMatch", rule_);
  }
  bus_.reset();
  rule_.clear();
}

std::string quoted_match_value(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace mirel::app::gtk
