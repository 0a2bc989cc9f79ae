/*
 * Mirrors the settings portal's color-scheme into GTK's prefer-dark setting. The constructor
 * records GTK's own value, subscribes to SettingChanged for the appearance namespace, then sends
 * an asynchronous ReadOne. The read reply arrives in on_read and change signals in on_changed, and
 * both hand the value to apply. changed_before_read_ lets a signal win over a read reply still on
 * its way. The cancellable, cancelled in the destructor, keeps a late reply from touching a
 * destroyed follower.
 */
#include "color_scheme.h"

#include <gtk/gtk.h>

#include <string_view>

#include "portal.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

ColorSchemeFollower::ColorSchemeFollower(GPtr<GDBusConnection> bus)
    : bus_(std::move(bus)), cancel_(adopt(g_cancellable_new())) {
  GtkSettings* settings = gtk_settings_get_default();
  // With no bus or settings nothing is subscribed or read; subscription_ stays 0, so the
  // destructor skips the unsubscribe.
  if (!bus_ || settings == nullptr) return;
  // Taken before any portal value is applied, so a later "no preference" restores GTK's own
  // setting rather than the portal's last value.
  g_object_get(settings, kPreferDark, &own_preference_, nullptr);
  // The namespace is matched on the first argument by the bus; the key is still checked in
  // on_changed.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kInterface, "SettingChanged", kPortalPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, &ColorSchemeFollower::on_changed, this, nullptr);
  // Subscribing first means a change sent while the read is on its way is not missed.
  read("ReadOne");
}

ColorSchemeFollower::~ColorSchemeFollower() {
  g_cancellable_cancel(cancel_.get());
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorSchemeFollower::read(const char* method) {
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kInterface, method,
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(), &ColorSchemeFollower::on_read,
                         this);
}

void ColorSchemeFollower::on_read(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply == nullptr) {
    // Cancelled means the follower is gone: `self` must not be touched.
    const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    bool older_portal = false;
    // Only UnknownMethod marks an older portal; any other failure, such as no portal on the bus,
    // leaves GTK as it is.
    if (!gone && g_dbus_error_is_remote_error(error)) {
      g_autofree char* name = g_dbus_error_get_remote_error(error);
      older_portal = std::string_view(name) == "org.freedesktop.DBus.Error.UnknownMethod";
    }
    g_error_free(error);
    auto* follower = static_cast<ColorSchemeFollower*>(self);
    // Portals before ReadOne answer Read, with the value wrapped once more.
    if (older_portal && !follower->changed_before_read_) follower->read("Read");
    return;
  }
  auto* follower = static_cast<ColorSchemeFollower*>(self);
  // A change announced while the read was on its way is newer than what it read.
  if (!follower->changed_before_read_) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    follower->apply(value);
    g_variant_unref(value);
  }
  g_variant_unref(reply);
}

void ColorSchemeFollower::on_changed(GDBusConnection*, const char*, const char*, const char*,
                                     const char*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The strings are borrowed from parameters, while the variant is a new reference released below.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string_view(space) == kNamespace && std::string_view(key) == kKey) {
    auto* follower = static_cast<ColorSchemeFollower*>(self);
    follower->changed_before_read_ = true;
    follower->apply(value);
  }
  g_variant_unref(value);
}

void ColorSchemeFollower::apply(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  // Removes every variant layer: ReadOne's value is v holding u, while Read's is v holding v
  // holding u.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const bool known = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
  const guint32 scheme = known ? g_variant_get_uint32(inner) : 0;
  g_variant_unref(inner);
  if (!known) return;
  // 1 prefers dark, 2 light; 0 (no preference) and values yet to come leave GTK's own.
  const gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : own_preference_;
  g_object_set(gtk_settings_get_default(), kPreferDark, dark, nullptr);
}

}  // namespace mirel::app::gtk
