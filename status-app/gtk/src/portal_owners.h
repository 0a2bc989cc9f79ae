#pragma once
// Who serves the desktop portal: the portal's own bus name and the desktop's backends
// behind it (org.freedesktop.impl.portal.desktop.kde and the like). A session a program
// holds with the portal lives in both, and ends with either.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "bus_subscription.h"

namespace mirel::app::gtk {

/// Follows owner changes of the portal's name and of its backends' names, and nothing else
/// on the bus. Event-loop thread only.
class PortalOwners {
 public:
  enum class Part { Portal, Backend };
  struct Change {
    Part part;
    std::string name;
    std::string old_owner;  // empty: the name had no owner (it appeared)
    std::string new_owner;  // empty: it has none now (it left)
  };

  /// Tells `changed` of every change from now on.
  PortalOwners(GDBusConnection* bus, std::function<void(const Change&)> changed);
  PortalOwners(const PortalOwners&) = delete;
  PortalOwners& operator=(const PortalOwners&) = delete;

 private:
  static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self);

  std::function<void(const Change&)> changed_;
  SignalSubscription portal_;
  SignalSubscription backends_;
};

}  // namespace mirel::app::gtk
