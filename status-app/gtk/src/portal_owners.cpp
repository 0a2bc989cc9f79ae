/*
 * Follows owner changes of the portal's bus name and of every backend name under
 * org.freedesktop.impl.portal.desktop, and reports each to one callback. The constructor makes two
 * NameOwnerChanged subscriptions that share on_owner_changed and this object as user data. The
 * callback sorts each signal into Part::Portal or Part::Backend and copies its strings into a
 * Change.
 */
#include "portal_owners.h"

#include <string_view>

#include "portal.h"

namespace mirel::app::gtk {
namespace {

// Where every desktop's portal backend takes its bus name.
constexpr const char* kBackendNamespace = "org.freedesktop.impl.portal.desktop";

// Subscribes to the bus daemon's NameOwnerChanged, filtered on its first argument: the exact name
// with no flags, or every name under it with G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE.
guint subscribe_owner(GDBusConnection* bus, const char* arg0, GDBusSignalFlags flags,
                      GDBusSignalCallback callback, gpointer self) {
  return g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                            "NameOwnerChanged", "/org/freedesktop/DBus", arg0,
                                            flags, callback, self, nullptr);
}

}  // namespace

PortalOwners::PortalOwners(GDBusConnection* bus, std::function<void(const Change&)> changed)
    : changed_(std::move(changed)),
      portal_(bus, subscribe_owner(bus, kPortalName, G_DBUS_SIGNAL_FLAGS_NONE,
                                   &PortalOwners::on_owner_changed, this)),
      backends_(bus,
                subscribe_owner(bus, kBackendNamespace, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
                                &PortalOwners::on_owner_changed, this)) {}

void PortalOwners::on_owner_changed(GDBusConnection*, const char*, const char*, const char*,
                                    const char*, GVariant* parameters, gpointer self) {
  // A signal of any other shape is ignored rather than read with a mismatched format.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // Only the exact portal name is the Portal part; any other name arriving here came through the
  // namespace match, as org.freedesktop.impl.portal.desktop.kde would.
  const Part part = std::string_view(name) == kPortalName ? Part::Portal : Part::Backend;
  // Copied: the callback may end this.
  const auto changed = static_cast<PortalOwners*>(self)->changed_;
  changed(Change{part, name, old_owner, new_owner});
}

}  // namespace mirel::app::gtk
