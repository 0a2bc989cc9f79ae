#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported as a
// com.canonical.dbusmenu by libdbusmenu: the way the panels of KDE Plasma, GNOME (with
// the AppIndicator extension), XFCE, LXQt, Cinnamon, Budgie and waybar show tray icons.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_icon.h"
#include "gobject_ptr.h"
#include "tray/quiet_log_domain.h"
#include "tray/tray.h"
#include "tray/tray_icon_theme.h"

namespace mirel::app::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

class SniItem final : public Tray {
 public:
  /// Exports the item and its menu on `bus`; the item is shown once a watcher has taken
  /// it (register_with). An error when the item cannot be exported.
  /// The menu library puts the menu on the bus a moment later, from a lookup of its own:
  /// the item is announced to a watcher only once the menu is there, so that a host
  /// that reads the menu as soon as it hears of the item finds it.
  [[nodiscard]] static Result<std::unique_ptr<SniItem>, std::string> create(
      GDBusConnection* bus, const TrayDescription& description, const std::vector<Pixmap>& pixmaps,
      TrayCallbacks callbacks);
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;
  ~SniItem() override;

  [[nodiscard]] const std::string& id() const override { return id_; }
  void set_tooltip(std::string_view text) override;
  ShellResult set_checked(std::string_view item_id, bool checked) override;
  [[nodiscard]] ShellValue<bool> checked(std::string_view item_id) const override;
  [[nodiscard]] nlohmann::json report() const override;

  /// Announces the item to the watcher whose unique bus name is `owner` (once the menu is
  /// on the bus); nothing when it was announced to that one already. A watcher that fails
  /// or vanishes is only noted.
  void register_with(const std::string& owner);
  /// The watcher has left the bus: the item waits, exported, for the next one.
  void watcher_gone();

 private:
  struct Entry {
    MenuEntry description;
    DbusmenuMenuitem* item = nullptr;  // owned by the menu's root
    SignalConnection activated;
  };

  SniItem(GDBusConnection* bus, const TrayDescription& description, TrayCallbacks callbacks);

  static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_menu_on_bus(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* signal, GVariant* parameters,
                             gpointer self);
  static gboolean on_retry(gpointer self);
  static void on_menu_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);
  static void on_popup_item_activated(GtkMenuItem* item, gpointer self);

  /// A menu choice from the host or from the popup menu: a check item flips first.
  void choose(const std::string& item_id);
  /// The choice of the menu item (of either menu) that carries an entry's id.
  void choose_item(gpointer menu_item);
  void send_registration();
  void stop_registering();
  void stop_waiting_for_menu();
  void pop_up_menu();
  [[nodiscard]] GVariant* tooltip_value() const;
  void emit(const char* signal);

  std::string id_;
  TrayCallbacks callbacks_;
  GPtr<GDBusConnection> bus_;
  std::string tooltip_;
  TrayIconLookup icon_;
  QuietLogDomain quiet_menu_library_;
  VariantPtr pixmaps_;
  guint registration_ = 0;
  GPtr<DbusmenuServer> menu_server_;
  guint menu_announced_ = 0;  // a subscription to the menu's first LayoutUpdated
  bool menu_on_bus_ = false;
  GPtr<DbusmenuMenuitem> menu_root_;
  std::vector<std::string> order_;  // entry ids in display order, "" for separators
  std::map<std::string, Entry, std::less<>> entries_;
  GPtr<GtkMenu> popup_;  // the menu for hosts that ask the item to show it
  std::vector<SignalConnection> popup_signals_;
  GPtr<GCancellable> registering_;
  std::string watcher_;  // the watcher announced to, or being announced to
  guint retry_ = 0;      // a timeout source before the next attempt
  int attempts_ = 0;     // with the current watcher
  bool registered_ = false;
  std::string registration_error_;
};

}  // namespace mirel::app::gtk
