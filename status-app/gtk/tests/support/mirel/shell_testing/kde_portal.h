#pragma once
// KDE Plasma's own desktop portal on a session bus of the test's own, as a Plasma session
// has it: xdg-desktop-portal with its KDE backend and the kglobalaccel daemon, which takes
// the keys (as an X11 grab on the test's X server). The bus starts them from service
// files of Debian's packages, and only those.
#include <gio/gio.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirel/shell_testing/bus_monitor.h"
#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/session_bus.h"

namespace mirel::shell_testing {

/// What a monitor of the test's bus sees of the shortcut portal's traffic, whoever sends
/// it: CreateSession calls (also while the portal is still being started for them) and the
/// portal's answers to BindShortcuts (those that list shortcuts and open no session). A
/// test knows by them when a registration was asked for and when it has been answered,
/// whatever the program then does with the answer.
class PortalTraffic {
 public:
  explicit PortalTraffic(const SessionBus& bus)
      : monitor_(bus,
                 {"type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                  "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts',"
                  "member='CreateSession'"},
                 [this](GDBusMessage* message) { seen(message); }) {}

  [[nodiscard]] int sessions_asked() const { return sessions_asked_; }
  [[nodiscard]] int binds_answered() const { return binds_answered_; }

 private:
  // On GDBus's own thread.
  void seen(GDBusMessage* message) {
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(member, "CreateSession") == 0) {
      ++sessions_asked_;
    } else if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
               g_strcmp0(member, "Response") == 0 && body != nullptr &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(ua{sv})"))) {
      GVariant* results = g_variant_get_child_value(body, 1);
      // KDE's answer to CreateSession lists the shortcuts too; it alone has the session.
      GVariant* listed = g_variant_lookup_value(results, "shortcuts", nullptr);
      GVariant* session = g_variant_lookup_value(results, "session_handle", nullptr);
      if (listed != nullptr && session == nullptr) ++binds_answered_;
      if (listed != nullptr) g_variant_unref(listed);
      if (session != nullptr) g_variant_unref(session);
      g_variant_unref(results);
    }
  }

  std::atomic<int> sessions_asked_{0};
  std::atomic<int> binds_answered_{0};
  BusMonitor monitor_;  // last: it calls seen() until it is gone
};

class KdePortal {
 public:
  /// The bus options that start the three, and the portal's helpers, in a KDE session
  /// whose Qt programs draw on the test's X server. With `portal_late`, the portal takes
  /// that long to start once the bus starts it (as at a login where it is started on
  /// demand while the session is still busy).
  static SessionBusOptions bus_options(const Desktop& desktop,
                                       std::chrono::seconds portal_late = std::chrono::seconds(0)) {
    const std::filesystem::path folder = desktop.runtime_dir() / "kde-services";
    std::filesystem::create_directories(folder);
    // scripts/setup.sh installs all three: a missing one fails the test rather than
    // letting it pass unchecked.
    if (!std::filesystem::exists(kShortcutDaemon)) {
      throw std::runtime_error(std::string(kShortcutDaemon) +
                               " is missing (libkf5globalaccel-bin)");
    }
    for (const char* service : kServices) {
      // Without systemd, the bus starts the program named by Exec itself.
      std::ifstream in(system_service_file(service));
      if (!in) {
        throw std::runtime_error(system_service_file(service).string() +
                                 " is missing (xdg-desktop-portal, xdg-desktop-portal-kde)");
      }
      std::ostringstream kept;
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SystemdService=")) continue;
        if (portal_late.count() > 0 && service == std::string_view(kPortal) &&
            line.starts_with("Exec=")) {
          line = "Exec=/bin/sh -c 'sleep " + std::to_string(portal_late.count()) + "; exec " +
                 line.substr(5) + "'";
        }
        kept << line << "\n";
      }
      mirel::testing::write_file(folder / (std::string(service) + ".service"), kept.str());
    }
    return {folder, {"XDG_CURRENT_DESKTOP=KDE", "QT_QPA_PLATFORM=xcb"}};
  }

  enum class Start { Both, ShortcutDaemonOnly };

  /// Starts the shortcut daemon and the portal, as a session does before its programs, and
  /// waits until the portal serves GlobalShortcuts; or only the daemon, leaving the portal
  /// to be started by the first program that calls it.
  explicit KdePortal(SessionBus& bus, Start start = Start::Both) : bus_(bus) {
    for (const char* name : {"org.kde.kglobalaccel", kPortal}) {
      if (start == Start::ShortcutDaemonOnly && name == std::string_view(kPortal)) return;
      BusReply started =
          bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "StartServiceByName", g_variant_new("(su)", name, 0u), 60000);
      if (!started)
        throw std::runtime_error(std::string("cannot start ") + name + ": " + started.error);
    }
    if (!eventually([&] {
          return static_cast<bool>(
              bus.property("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.GlobalShortcuts", "version"));
        })) {
      throw std::runtime_error("the portal offers no GlobalShortcuts");
    }
  }

  /// The key codes kglobalaccel holds for the shortcut `id`, over every component (one
  /// per portal session token); empty when it holds none.
  std::vector<int> keys_of(const std::string& id) {
    std::vector<int> keys;
    for (const auto& [component, held] : components_with(id)) {
      keys.insert(keys.end(), held.begin(), held.end());
    }
    return keys;
  }

  /// Each kglobalaccel component (by its unique name) that has the shortcut `id`, with the
  /// key codes it holds for it (none while the component is inactive).
  std::vector<std::pair<std::string, std::vector<int>>> components_with(const std::string& id) {
    std::vector<std::pair<std::string, std::vector<int>>> found;
    for_each_shortcut_info([&](GVariant* info) {
      // (name, its text, component, its text, context, its text, keys, default keys)
      const char* name = nullptr;
      const char* component = nullptr;
      GVariant* held = nullptr;
      g_variant_get(info, "(&s&s&s&s&s&s@ai@ai)", &name, nullptr, &component, nullptr, nullptr,
                    nullptr, &held, nullptr);
      if (id == name) {
        std::vector<int> keys;
        for (gsize k = 0; k < g_variant_n_children(held); ++k) {
          GVariant* key = g_variant_get_child_value(held, k);
          keys.push_back(g_variant_get_int32(key));
          g_variant_unref(key);
        }
        found.emplace_back(component, std::move(keys));
      }
      g_variant_unref(held);
    });
    return found;
  }

  /// Clears the keys of the shortcut `id` in kglobalaccel, as its user does in KDE's
  /// shortcut settings (kglobalshortcutsrc then reads `id`=none,...); false when no
  /// component has it.
  bool clear_keys_of(const std::string& id) {
    bool cleared = false;
    for_each_shortcut_info([&](GVariant* info) {
      // (name, its text, component, its text, ...): the first four name the action.
      const char* name = nullptr;
      const char* name_text = nullptr;
      const char* component = nullptr;
      const char* component_text = nullptr;
      g_variant_get(info, "(&s&s&s&s&s&s@ai@ai)", &name, &name_text, &component, &component_text,
                    nullptr, nullptr, nullptr, nullptr);
      if (id != name) return;
      const char* action[] = {component, name, component_text, name_text, nullptr};
      cleared =
          static_cast<bool>(bus_.call(
              "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut",
              g_variant_new("(^as@ai)", action,
                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)))) ||
          cleared;
    });
    return cleared;
  }

  /// The process that owns `name` on the bus (the portal, its KDE backend), for a test to
  /// stop or end it as a stalled or restarted desktop part would; -1 when none does.
  pid_t owner_pid(const std::string& name) {
    BusReply reply =
        bus_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
    if (!reply) return -1;
    guint32 pid = 0;
    g_variant_get(reply.value.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
  }

  /// The stored keys of the shortcut `id` in kglobalshortcutsrc, as written there
  /// ("Ctrl+Shift+G,Ctrl+Shift+G,Show or hide ..."); empty when it has none.
  static std::string stored_entry_of(const Desktop& desktop, const std::string& id) {
    std::ifstream in(desktop.home() / ".config" / "kglobalshortcutsrc");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(id + "=")) return line.substr(id.size() + 1);
    }
    return {};
  }

  /// The groups of kglobalshortcutsrc (in the session's configuration folder) that hold
  /// the shortcut `id`.
  static std::vector<std::string> stored_groups_with(const Desktop& desktop,
                                                     const std::string& id) {
    std::vector<std::string> groups;
    std::ifstream in(desktop.home() / ".config" / "kglobalshortcutsrc");
    std::string group;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("[") && line.ends_with("]")) {
        group = line.substr(1, line.size() - 2);
      } else if (line.starts_with(id + "=") && (groups.empty() || groups.back() != group)) {
        groups.push_back(group);
      }
    }
    return groups;
  }

 private:
  static constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  static constexpr const char* kServices[] = {kPortal, "org.freedesktop.impl.portal.desktop.kde",
                                              "org.freedesktop.impl.portal.PermissionStore",
                                              "org.kde.kglobalaccel"};
  static constexpr const char* kShortcutDaemon = "/usr/bin/kglobalaccel5";

  static std::filesystem::path system_service_file(const char* service) {
    return std::filesystem::path("/usr/share/dbus-1/services") /
           (std::string(service) + ".service");
  }

  /// Calls `visit` with each shortcut's info of every kglobalaccel component, a
  /// (ssssssaiai) of its names, texts and keys.
  template <class Visit>
  void for_each_shortcut_info(Visit&& visit) {
    BusReply components =
        bus_.call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents");
    if (!components) return;
    GVariantIter* paths = nullptr;
    g_variant_get(components.value.get(), "(ao)", &paths);
    const char* path = nullptr;
    while (g_variant_iter_next(paths, "&o", &path)) {
      BusReply infos = bus_.call("org.kde.kglobalaccel", path, "org.kde.kglobalaccel.Component",
                                 "allShortcutInfos");
      if (!infos) continue;
      GVariant* list = g_variant_get_child_value(infos.value.get(), 0);
      for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant* info = g_variant_get_child_value(list, i);
        visit(info);
        g_variant_unref(info);
      }
      g_variant_unref(list);
    }
    g_variant_iter_free(paths);
  }

  SessionBus& bus_;
};

}  // namespace mirel::shell_testing
