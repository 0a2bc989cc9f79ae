#pragma once
// The tray icon with its menu, and its first backend: the X11 system tray through GTK's
// status icon. The StatusNotifierItem backend is in sni_item.h; which one is shown is
// decided in desktop_tray.h.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "mirel/app/shell.h"

namespace mirel::app::gtk {

struct TrayCallbacks {
  std::function<void(const TrayEvent&)> pointer;
  std::function<void(std::string_view menu_id)> menu;
};

/// Puts the menu entry's id on a menu item (a GTK widget or a D-Bus menu item), so that
/// one handler serves every item: it reads the id back with menu_entry_id.
void set_menu_entry_id(gpointer item, const std::string& id);
/// The id set_menu_entry_id put on `item`; null when there is none.
[[nodiscard]] const char* menu_entry_id(gpointer item);

/// The GTK menu item of `entry`: a separator, a check item in the entry's state, or a
/// plain item carrying the entry's id. Not yet shown.
[[nodiscard]] GtkWidget* menu_item_widget(const MenuEntry& entry);

/// A tray icon with its menu, whichever way the desktop shows it. Loop thread only.
class Tray {
 public:
  virtual ~Tray() = default;

  [[nodiscard]] virtual const std::string& id() const = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  virtual ShellResult set_checked(std::string_view item_id, bool checked) = 0;
  [[nodiscard]] virtual ShellValue<bool> checked(std::string_view item_id) const = 0;
  /// What the tray host is given, as the test control socket reports it; "backend" names
  /// the kind of icon.
  [[nodiscard]] virtual nlohmann::json report() const = 0;
};

/// The icon in the X11 system tray (XEmbed).
class StatusIconTray final : public Tray {
 public:
  /// `image` may be null: the icon is then built without one.
  StatusIconTray(const TrayDescription& description, GdkPixbuf* image, TrayCallbacks callbacks);
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;
  ~StatusIconTray() override;

  [[nodiscard]] const std::string& id() const override { return id_; }
  void set_tooltip(std::string_view text) override;
  ShellResult set_checked(std::string_view item_id, bool checked) override;
  [[nodiscard]] ShellValue<bool> checked(std::string_view item_id) const override;
  [[nodiscard]] nlohmann::json report() const override;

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
