#pragma once
// The X11 system tray of the default screen (the XEmbed tray that trayer, tint2 and
// older panels host): whether a tray host holds it, and word when one takes it.
#include <gdk/gdk.h>

#include <functional>

namespace mirel::app::gtk {

/// Loop thread only. Off X11 there is never a tray.
class X11SystemTray {
 public:
  /// `arrived` runs on the loop thread, from a source of its own, after a tray host
  /// takes the tray.
  explicit X11SystemTray(std::function<void()> arrived);
  X11SystemTray(const X11SystemTray&) = delete;
  X11SystemTray& operator=(const X11SystemTray&) = delete;
  ~X11SystemTray();

  /// Whether a tray host holds the tray now.
  [[nodiscard]] bool present() const;

 private:
  static GdkFilterReturn on_root_event(GdkXEvent* event, GdkEvent*, gpointer self);
  static gboolean on_arrival(gpointer self);

  std::function<void()> arrived_;
  GdkDisplay* display_ = nullptr;  // null off X11
  GdkWindow* root_ = nullptr;
  unsigned long selection_ = 0;  // the Atom _NET_SYSTEM_TRAY_S<screen>
  unsigned long manager_ = 0;    // the Atom MANAGER
  guint arrival_ = 0;            // an idle source that tells of a new host
};

}  // namespace mirel::app::gtk
