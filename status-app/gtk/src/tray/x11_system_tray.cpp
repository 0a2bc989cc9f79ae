#include "tray/x11_system_tray.h"

#include <gdk/gdkx.h>

#include <string>

namespace mirel::app::gtk {

X11SystemTray::X11SystemTray(std::function<void()> arrived) : arrived_(std::move(arrived)) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  display_ = display;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string name =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  selection_ = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
  manager_ = gdk_x11_get_xatom_by_name_for_display(display, "MANAGER");
  // A host that takes the tray tells every client with a MANAGER message to the root
  // window, sent to those that listen for its structure changes.
  root_ = gdk_screen_get_root_window(screen);
  gdk_window_set_events(
      root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_STRUCTURE_MASK));
  gdk_window_add_filter(root_, &X11SystemTray::on_root_event, this);
}

X11SystemTray::~X11SystemTray() {
  if (root_ != nullptr) gdk_window_remove_filter(root_, &X11SystemTray::on_root_event, this);
  if (arrival_ != 0) g_source_remove(arrival_);
}

bool X11SystemTray::present() const {
  if (display_ == nullptr) return false;
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display_), selection_) != None;
}

GdkFilterReturn X11SystemTray::on_root_event(GdkXEvent* event, GdkEvent*, gpointer self) {
  auto* tray = static_cast<X11SystemTray*>(self);
  const auto* xevent = static_cast<const XEvent*>(event);
  // Told from a source of its own: what it sets off may build GTK widgets, which an
  // event filter is no place for.
  if (xevent->type == ClientMessage && xevent->xclient.message_type == tray->manager_ &&
      static_cast<unsigned long>(xevent->xclient.data.l[1]) == tray->selection_ &&
      tray->arrival_ == 0) {
    tray->arrival_ = g_idle_add(&X11SystemTray::on_arrival, tray);
  }
  // Others (GTK's own status icon among them) hear of it too.
  return GDK_FILTER_CONTINUE;
}

gboolean X11SystemTray::on_arrival(gpointer self) {
  auto* tray = static_cast<X11SystemTray*>(self);
  tray->arrival_ = 0;
  if (tray->arrived_) tray->arrived_();
  return G_SOURCE_REMOVE;
}

}  // namespace mirel::app::gtk
