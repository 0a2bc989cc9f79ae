#pragma once
// A session bus of a test's own (dbus-daemon) on a test desktop, with the panel parts
// that show StatusNotifierItems from Debian: the watcher (status-notifier-watcher) and a
// host that draws the items in a bar (gtk-sni-tray-standalone); and a GDBus client on
// that bus for the test to look at the item and its menu as a panel does.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/process.h"
#include "mirel/testing/file.h"

namespace mirel::shell_testing {

struct VariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

/// What a call on the bus answered: the reply, or the D-Bus error's name and text.
struct BusReply {
  Variant value;
  std::string error_name;
  std::string error;
  explicit operator bool() const { return value != nullptr; }
};

inline constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

/// What a test's bus starts on demand, and with what.
struct SessionBusOptions {
  /// The only folder of service files the bus reads; none: it starts no services.
  std::filesystem::path service_dir;
  /// More environment ("NAME=value") for the services it starts.
  Environment environment;
};

/// A connection of its own to the bus at `address`, as a client of that bus.
inline GDBusConnection* connect_to_bus(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the test's bus: " + text);
  }
  return connection;
}

class SessionBus {
 public:
  /// A bus for the programs of `desktop`, listening in its runtime folder. It starts only
  /// the services of `options`, so nothing of the machine's joins it.
  explicit SessionBus(const Desktop& desktop, const SessionBusOptions& options = {})
      : desktop_(desktop) {
    const std::filesystem::path folder = desktop.runtime_dir();
    const std::string log = desktop.log("session-bus");
    const std::filesystem::path config = folder / "session-bus.conf";
    const std::string services =
        options.service_dir.empty()
            ? ""
            : "  <servicedir>" + options.service_dir.string() + "</servicedir>\n";
    mirel::testing::write_file(
        config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                    folder.string() + R"(</listen>
)" + services + R"(  <auth>EXTERNAL</auth>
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
                             desktop.environment(options.environment), log, ready[1]);
    ::close(ready[1]);
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(ready[0]);
    if (address_.empty()) throw std::runtime_error("the session bus did not start; see " + log);
    connection_ = connect_to_bus(address_);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus() {
    host_.stop();
    if (watcher_paused_) resume_watcher();
    watcher_.stop();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    daemon_.stop();
  }

  [[nodiscard]] const std::string& address() const { return address_; }
  /// "DBUS_SESSION_BUS_ADDRESS=...", for the programs that are to use this bus.
  [[nodiscard]] std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  [[nodiscard]] GDBusConnection* connection() const { return connection_; }

  /// Starts the watcher and waits until it owns its name.
  void start_watcher() {
    watcher_ = Process::start({"status-notifier-watcher"}, desktop_.environment({env()}),
                              desktop_.log("watcher"));
    if (!eventually([&] { return !owner(kWatcher).empty(); })) {
      throw std::runtime_error("status-notifier-watcher did not start");
    }
  }
  /// Kills the watcher (as a crashing panel would go) and waits until its name is free.
  void kill_watcher() {
    ::kill(-watcher_.pid(), SIGKILL);
    (void)watcher_.wait(std::chrono::seconds(10));
    if (!eventually([&] { return owner(kWatcher).empty(); })) {
      throw std::runtime_error("the watcher's name outlived it");
    }
  }

  /// Stops the watcher where it is (SIGSTOP), as a desktop daemon stalls on a busy
  /// machine: it keeps its name and answers nothing until it is resumed.
  void pause_watcher() {
    ::kill(-watcher_.pid(), SIGSTOP);
    watcher_paused_ = true;
  }
  /// Lets a paused watcher go on, with what came meanwhile waiting for it.
  void resume_watcher() {
    ::kill(-watcher_.pid(), SIGCONT);
    watcher_paused_ = false;
  }

  /// Starts the host, a bar along the bottom of the screen, and waits until the watcher
  /// knows it.
  void start_host() {
    host_ = Process::start({"gtk-sni-tray-standalone", "--bottom", "--end", "--size", "32",
                            "--length", "1 % 3", "--color", "#404040"},
                           desktop_.environment({env()}), desktop_.log("sni-host"));
    if (!eventually([&] { return watcher_property("IsStatusNotifierHostRegistered"); })) {
      throw std::runtime_error("gtk-sni-tray-standalone did not register with the watcher");
    }
  }
  void stop_host() { host_.stop(); }

  /// The host's bar on the screen: x, y, width, height; nothing while it shows none.
  std::optional<std::vector<int>> host_bar() const {
    for (const std::vector<int>& window : desktop_.windows_of(host_.pid())) {
      if (window[2] > 100) return window;  // the bar, not a menu
    }
    return std::nullopt;
  }

  /// Whether the host's bar shows the program's icon (blue bars on the bar's dark grey)
  /// at its end, read from the screen.
  bool host_draws_icon() const {
    const auto bar = host_bar();
    if (!bar) return false;
    const int width = std::min(48, (*bar)[2]);
    return desktop_.shows_app_icon({(*bar)[0] + (*bar)[2] - width, (*bar)[1], width, (*bar)[3]});
  }

  /// Tells the watcher that the test itself hosts items, as a panel does, for tests that
  /// need no drawing.
  void register_as_host() {
    // The watcher may own its name a moment before it serves its object.
    std::string refusal;
    const bool taken = eventually([&] {
      BusReply reply =
          call(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierHost",
               g_variant_new("(s)", g_dbus_connection_get_unique_name(connection_)));
      refusal = reply.error;
      return static_cast<bool>(reply);
    });
    if (!taken) throw std::runtime_error("the watcher refused a host: " + refusal);
  }
  [[nodiscard]] pid_t host_pid() const { return host_.pid(); }

  /// Whether some connection owns `name`.
  [[nodiscard]] bool has_owner(const std::string& name) { return !owner(name).empty(); }

  /// The unique name owning `name`; empty when none does.
  std::string owner(const std::string& name) {
    BusReply reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetNameOwner", g_variant_new("(s)", name.c_str()));
    if (!reply) return {};
    const gchar* text = nullptr;
    g_variant_get(reply.value.get(), "(&s)", &text);
    return text;
  }

  /// A call on the bus, waiting at most `timeout_ms` for the answer.
  BusReply call(const std::string& destination, const std::string& path,
                const std::string& interface, const std::string& method,
                GVariant* parameters = nullptr, int timeout_ms = 20000) {
    GError* error = nullptr;
    GVariant* value = g_dbus_connection_call_sync(
        connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    BusReply reply;
    reply.value.reset(value);
    if (error != nullptr) {
      if (gchar* name = g_dbus_error_get_remote_error(error)) {
        reply.error_name = name;
        g_free(name);
      }
      reply.error = error->message;
      g_error_free(error);
    }
    return reply;
  }

  /// A property read with org.freedesktop.DBus.Properties.Get; null when it fails.
  Variant property(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& name) {
    BusReply reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.value.get(), "(v)", &value);
    return Variant(value);
  }

  /// The names on the bus, unique and well-known.
  std::vector<std::string> names() {
    std::vector<std::string> names;
    BusReply reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.value.get(), "(as)", &iter);
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    return names;
  }

  /// The match rules the connection `unique_name` has on the bus: the traffic the bus
  /// sends it besides what is addressed to it.
  std::vector<std::string> match_rules(const std::string& unique_name) {
    std::vector<std::string> rules;
    BusReply reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules");
    if (!reply) throw std::runtime_error("the bus does not list match rules: " + reply.error);
    GVariant* all = g_variant_get_child_value(reply.value.get(), 0);
    if (GVariant* mine = g_variant_lookup_value(all, unique_name.c_str(), G_VARIANT_TYPE("as"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, mine);
      const gchar* rule = nullptr;
      while (g_variant_iter_next(&iter, "&s", &rule)) rules.emplace_back(rule);
      g_variant_unref(mine);
    }
    g_variant_unref(all);
    return rules;
  }

  /// An item's tooltip as a panel reads it: icon name, title and description; empty when
  /// it cannot be read.
  std::vector<std::string> item_tooltip(const std::string& item) {
    Variant value = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(sa(iiay)ss)"))) return {};
    const gchar* icon = nullptr;
    const gchar* title = nullptr;
    const gchar* description = nullptr;
    g_variant_get(value.get(), "(&s@a(iiay)&s&s)", &icon, nullptr, &title, &description);
    return {icon, title, description};
  }

  /// A boolean property of the watcher; false when it cannot be read.
  bool watcher_property(const std::string& name) {
    Variant value = property(kWatcher, "/StatusNotifierWatcher", kWatcher, name);
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(value.get());
  }

  /// The items the watcher holds, as they registered.
  std::vector<std::string> registered_items() {
    std::vector<std::string> items;
    Variant value =
        property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) return items;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
    return items;
  }

 private:
  const Desktop& desktop_;
  Process daemon_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  Process watcher_;
  bool watcher_paused_ = false;
  Process host_;
};

/// A client of the test's bus on a connection of its own, that may own a name and host
/// items as a panel does, and leaves the bus as a program that ends does.
class BusClient {
 public:
  explicit BusClient(const SessionBus& bus) : connection_(connect_to_bus(bus.address())) {}
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;
  ~BusClient() { leave(); }

  [[nodiscard]] std::string unique_name() const {
    return connection_ == nullptr ? "" : g_dbus_connection_get_unique_name(connection_);
  }

  /// Takes the well-known name `name`.
  void own(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4U /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    guint32 result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    if (result != 1) throw std::runtime_error("the test's client could not own " + name);
  }

  /// Registers `service` (a name it owns, or its unique name) with the watcher as a host.
  void register_as_host(const std::string& service) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierHost",
        g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 20000,
        nullptr, &error);
    if (reply == nullptr) {
      const std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error("the watcher refused a host: " + text);
    }
    g_variant_unref(reply);
  }

  /// Leaves the bus: every name it owned goes with it.
  void leave() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

/// Text of a GVariant, for messages.
inline std::string print(GVariant* value) {
  if (value == nullptr) return "(null)";
  gchar* text = g_variant_print(value, TRUE);
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace mirel::shell_testing
