#pragma once
// The tray icon (the X11 system tray, through GTK's status icon) with its menu.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "mirel/app/shell.h"

namespace mirel::app::gtk {

struct TrayCallbacks {
  std::function<void(const TrayEvent&)> pointer;
  std::function<void(std::string_view menu_id)> menu;
};

/// Where the icon sits and what it says, as the tray host shows it.
struct TrayReport {
  bool embedded = false;
  GdkRectangle area{};
  std::string tooltip;
};

class TrayIcon {
 public:
  /// `image` may be null: the icon is then built without one.
  TrayIcon(const TrayDescription& description, GdkPixbuf* image, TrayCallbacks callbacks);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  [[nodiscard]] const std::string& id() const { return id_; }
  void set_tooltip(std::string_view text);
  ShellResult set_checked(std::string_view item_id, bool checked);
  [[nodiscard]] ShellValue<bool> checked(std::string_view item_id) const;
  [[nodiscard]] TrayReport report() const;

 private:
  struct Item {
    GtkMenuItem* widget = nullptr;  // owned by the menu
    bool check = false;
    SignalConnection activate;
  };

  static gboolean on_press(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer self);
  static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self);
  static void on_activate(GtkMenuItem* item, gpointer self);

  void popup(const GdkEvent* trigger);

  std::string id_;
  bool menu_on_left_click_ = false;
  TrayCallbacks callbacks_;
  GPtr<GtkStatusIcon> icon_;
  GPtr<GtkMenu> menu_;
  std::map<std::string, Item, std::less<>> items_;
  std::vector<SignalConnection> signals_;
};

}  // namespace mirel::app::gtk
