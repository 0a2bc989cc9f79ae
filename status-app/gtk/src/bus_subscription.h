#pragma once
// Signal subscriptions on a D-Bus connection that end with their owner, each matching only
// what its owner asked about.
#include <gio/gio.h>

#include <string>
#include <utility>

#include "gobject_ptr.h"

namespace mirel::app::gtk {

/// One g_dbus_connection_signal_subscribe, unsubscribed when this goes away.
class SignalSubscription {
 public:
  SignalSubscription() = default;
  /// Takes over subscription `id` of `bus`.
  SignalSubscription(GDBusConnection* bus, guint id)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), id_(id) {}
  SignalSubscription(SignalSubscription&& other) noexcept
      : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  SignalSubscription& operator=(SignalSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;
  ~SignalSubscription() { reset(); }

  void reset() {
    if (id_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), id_);
    id_ = 0;
    bus_.reset();
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  GPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

/// A match rule added to the bus for this connection, removed when this goes away: for a
/// subscription made with G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE whose filter GDBus cannot
/// express itself (an object path in the first argument, "arg0path").
class BusMatchRule {
 public:
  BusMatchRule() = default;
  BusMatchRule(GDBusConnection* bus, std::string rule);
  BusMatchRule(BusMatchRule&& other) noexcept
      : bus_(std::move(other.bus_)), rule_(std::move(other.rule_)) {}
  BusMatchRule& operator=(BusMatchRule&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      rule_ = std::move(other.rule_);
    }
    return *this;
  }
  BusMatchRule(const BusMatchRule&) = delete;
  BusMatchRule& operator=(const BusMatchRule&) = delete;
  ~BusMatchRule() { reset(); }

  void reset();

 private:
  GPtr<GDBusConnection> bus_;
  std::string rule_;
};

/// A match rule's value in single quotes, with a quote inside written as '\''.
[[nodiscard]] std::string quoted_match_value(const std::string& value);

}  // namespace mirel::app::gtk
