#pragma once
// KDE Plasma's own desktop portal on a session bus of the test's own, as a Plasma session
// has it: xdg-desktop-portal with its KDE backend and the kglobalaccel daemon, which takes
// the keys (as an X11 grab on the test's X server). The bus starts them from service
// files of Debian's packages, and only those.
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/session_bus.h"

namespace mirel::shell_testing {

class KdePortal {
 public:
  /// The bus options that start the three, and the portal's helpers, in a KDE session
  /// whose Qt programs draw on the test's X server.
  static SessionBusOptions bus_options(const Desktop& desktop) {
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
        if (!line.starts_with("SystemdService=")) kept << line << "\n";
      }
      mirel::testing::write_file(folder / (std::string(service) + ".service"), kept.str());
    }
    return {folder, {"XDG_CURRENT_DESKTOP=KDE", "QT_QPA_PLATFORM=xcb"}};
  }

  /// Starts the shortcut daemon and the portal, as a session does before its programs, and
  /// waits until the portal serves GlobalShortcuts.
  explicit KdePortal(SessionBus& bus) : bus_(bus) {
    for (const char* name : {"org.kde.kglobalaccel", "org.freedesktop.portal.Desktop"}) {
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
  /// per portal session); empty when it holds none.
  std::vector<int> keys_of(const std::string& id) {
    std::vector<int> keys;
    BusReply components =
        bus_.call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents");
    if (!components) return keys;
    GVariantIter* paths = nullptr;
    g_variant_get(components.value.get(), "(ao)", &paths);
    const char* path = nullptr;
    while (g_variant_iter_next(paths, "&o", &path)) {
      BusReply infos = bus_.call("org.kde.kglobalaccel", path, "org.kde.kglobalaccel.Component",
                                 "allShortcutInfos");
      if (!infos) continue;
      GVariant* list = g_variant_get_child_value(infos.value.get(), 0);
      for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        // (name, its text, component, its text, context, its text, keys, default keys)
        GVariant* info = g_variant_get_child_value(list, i);
        GVariant* name = g_variant_get_child_value(info, 0);
        GVariant* held = g_variant_get_child_value(info, 6);
        if (id == g_variant_get_string(name, nullptr)) {
          for (gsize k = 0; k < g_variant_n_children(held); ++k) {
            GVariant* key = g_variant_get_child_value(held, k);
            keys.push_back(g_variant_get_int32(key));
            g_variant_unref(key);
          }
        }
        g_variant_unref(held);
        g_variant_unref(name);
        g_variant_unref(info);
      }
      g_variant_unref(list);
    }
    g_variant_iter_free(paths);
    return keys;
  }

 private:
  static constexpr const char* kServices[] = {
      "org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.kde",
      "org.freedesktop.impl.portal.PermissionStore", "org.kde.kglobalaccel"};
  static constexpr const char* kShortcutDaemon = "/usr/bin/kglobalaccel5";

  static std::filesystem::path system_service_file(const char* service) {
    return std::filesystem::path("/usr/share/dbus-1/services") /
           (std::string(service) + ".service");
  }

  SessionBus& bus_;
};

}  // namespace mirel::shell_testing
