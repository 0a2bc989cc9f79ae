#pragma once
// The tray icon in the X11 system tray, through GTK's status icon.
#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "tray/tray.h"

namespace mirel::app::gtk {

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
