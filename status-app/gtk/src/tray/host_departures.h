#pragma once
// Word that a host showing a watcher's items may have left the bus. Not every watcher
// tells of that: Debian's status-notifier-watcher and LXQt's panel only change what
// IsStatusNotifierHostRegistered answers. Hosts own a name of their own
// ("org.kde.StatusNotifierHost-<pid>", by convention) and register that one, so the
// owners of those names are followed, and no other client's coming or going reaches the
// program. A host that registered under its unique name is one client among all the
// others to the bus: while the watcher reports a host and no host's name is on the bus,
// every client leaving the bus counts.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "bus_subscription.h"
#include "gobject_ptr.h"

namespace mirel::app::gtk {

/// Loop thread only.
class HostDepartures {
 public:
  /// `maybe_left` runs on the loop thread when a followed host has left the bus (or, with
  /// no host's name to follow, any client has).
  HostDepartures(GDBusConnection* bus, std::function<void()> maybe_left);
  HostDepartures(const HostDepartures&) = delete;
  HostDepartures& operator=(const HostDepartures&) = delete;
  ~HostDepartures();

  /// Looks at the names on the bus now and follows the hosts' ones: for a host that has
  /// just registered, or the ones a watcher reports.
  void follow();
  /// Follows nothing: the watcher reports no host, or has left.
  void stop();

  /// The host names followed, and whether every client's leaving counts.
  [[nodiscard]] nlohmann::json report() const;

 private:
  static void on_names(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_host_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_name_owner_changed(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                    const gchar* interface, const gchar* signal,
                                    GVariant* parameters, gpointer self);
  void follow_names(const std::set<std::string>& on_bus);
  void hear_every_departure(bool on);

  GDBusConnection* bus_;  // the tray's, alive as long as this
  std::function<void()> maybe_left_;
  GPtr<GCancellable> listing_;
  std::map<std::string, guint> hosts_;  // a host's name, and the watch of its owner
  SignalSubscription every_departure_;  // to every NameOwnerChanged
};

}  // namespace mirel::app::gtk
