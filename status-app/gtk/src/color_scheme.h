#pragma once
// The desktop's light or dark preference, as the settings portal announces it
// (org.freedesktop.appearance color-scheme), carried into GTK's prefer-dark setting, which
// the web view follows for the page's prefers-color-scheme. GNOME and KDE announce their
// dark style there while the GTK 3 theme stays light.
#include <gio/gio.h>

#include "gobject_ptr.h"

namespace mirel::app::gtk {

/// Reads the preference at once (without waiting) and follows its changes until it goes.
/// Without a bus or a portal GTK's own setting is left as it is. Event-loop thread only.
class ColorSchemeFollower {
 public:
  explicit ColorSchemeFollower(GPtr<GDBusConnection> bus);
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;
  ~ColorSchemeFollower();

 private:
  static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, gpointer self);
  static void on_read(GObject* bus, GAsyncResult* result, gpointer self);
  void read(const char* method);
  void apply(GVariant* value);

  GPtr<GDBusConnection> bus_;
  GPtr<GCancellable> cancel_;
  guint subscription_ = 0;
  bool changed_before_read_ = false;
  gboolean own_preference_ = FALSE;  // GTK's setting before any portal answer
};

}  // namespace mirel::app::gtk
