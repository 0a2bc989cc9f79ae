#pragma once
// A D-Bus session bus of a test's own (dbus-daemon with a configuration that starts no
// services, so nothing of the machine's joins it), and a client connection to call peers
// on it. Programs reach it through the environment entry of env().
#include <gio/gio.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/process.h"
#include "mirel/testing/file.h"

namespace mirel::shell_testing {

class SessionBus {
 public:
  /// A bus for the programs of `desktop`, listening in its runtime folder.
  explicit SessionBus(const Desktop& desktop) {
    const std::filesystem::path folder = desktop.runtime_dir();
    const std::string log = desktop.log("session-bus");
    const std::filesystem::path config = folder / "session-bus.conf";
    mirel::testing::write_file(
        config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                    folder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    daemon_ = Process::start({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                              "--nopidfile", "--print-address=3"},
                             desktop.environment(), log, ready[1]);
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(ready[0]);
    if (address_.empty()) throw std::runtime_error("the session bus did not start; see " + log);
    GError* error = nullptr;
    client_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (client_ == nullptr) {
      const std::string why = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot connect to the session bus: " + why);
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
    daemon_.stop();
  }

  [[nodiscard]] const std::string& address() const { return address_; }
  /// "DBUS_SESSION_BUS_ADDRESS=...", for a program's environment.
  [[nodiscard]] std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  /// Whether some connection owns `name`.
  [[nodiscard]] bool has_owner(const std::string& name) const {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned == TRUE;
  }

  /// A method call on the bus and its reply (owned by the caller), or null on an error.
  [[nodiscard]] GVariant* call(const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& method,
                               GVariant* parameters) const {
    return g_dbus_connection_call_sync(client_, destination.c_str(), path.c_str(),
                                       interface.c_str(), method.c_str(), parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, nullptr);
  }

 private:
  Process daemon_;
  std::string address_;
  GDBusConnection* client_ = nullptr;
};

}  // namespace mirel::shell_testing
