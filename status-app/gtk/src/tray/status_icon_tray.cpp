/*
 * Shows the tray icon in the X11 system tray through GtkStatusIcon, with one GtkMenu built from
 * the description up front. Presses and releases on the icon go to the pointer callback, and a
 * press can also open the menu; a host's own request opens it through popup-menu. Each menu item
 * carries its entry id, which its activate handler passes to the menu callback. set_checked blocks
 * that handler, so only the user's choices reach the callback, and report reads embedding and
 * geometry back from the icon.
 */
#include "tray/status_icon_tray.h"

#include "tray/tray_menu.h"

namespace mirel::app::gtk {
namespace {

// GDK numbers buttons from 1; every number other than 1 and 3, the side buttons included, is
// reported as Middle.
MouseButton mouse_button(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Middle;
  }
}

}  // namespace

// GtkStatusIcon is deprecated in GTK 3, yet it is GTK's only way to the X11 system tray
// that trayer, stalonetray and the XFCE, MATE, LXQt and KDE panels still host.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

StatusIconTray::StatusIconTray(const TrayDescription& description, GdkPixbuf* image,
                               TrayCallbacks callbacks)
    : id_(description.id),
      menu_on_left_click_(description.menu_on_left_click),
      callbacks_(std::move(callbacks)),
      icon_(image != nullptr ? adopt(gtk_status_icon_new_from_pixbuf(image))
                             : adopt(gtk_status_icon_new())),
      menu_(retain(GTK_MENU(gtk_menu_new()))) {
  // One text serves as both tooltip and title; set_tooltip later changes only the tooltip.
  gtk_status_icon_set_tooltip_text(icon_.get(), description.tooltip.c_str());
  gtk_status_icon_set_title(icon_.get(), description.tooltip.c_str());
  for (const MenuEntry& entry : description.menu) {
    GtkWidget* widget = menu_item_widget(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
    gtk_widget_show(widget);
    // Separators are in the menu but not in items_, so set_checked and checked refuse their ids;
    // an entry that repeats an id replaces the earlier one in items_.
    if (entry.kind == MenuEntry::Kind::Separator) continue;
    // The activate connection is kept with the item so that set_checked can block it.
    Item item{GTK_MENU_ITEM(widget), entry.kind == MenuEntry::Kind::Check,
              SignalConnection(widget, "activate", G_CALLBACK(&StatusIconTray::on_activate), this)};
    items_.insert_or_assign(entry.id, std::move(item));
  }
  signals_.emplace_back(icon_.get(), "button-press-event", G_CALLBACK(&StatusIconTray::on_press),
                        this);
  signals_.emplace_back(icon_.get(), "button-release-event",
                        G_CALLBACK(&StatusIconTray::on_release), this);
  signals_.emplace_back(icon_.get(), "popup-menu", G_CALLBACK(&StatusIconTray::on_popup), this);
  // Shown only after the handlers are connected, so the first click on the icon is already
  // reported.
  gtk_status_icon_set_visible(icon_.get(), TRUE);
}

StatusIconTray::~StatusIconTray() {
  // Connections and items are dropped first, while the icon and the menu widgets still exist.
  signals_.clear();
  items_.clear();
  gtk_status_icon_set_visible(icon_.get(), FALSE);
  gtk_widget_destroy(GTK_WIDGET(menu_.get()));
}

void StatusIconTray::set_tooltip(std::string_view text) {
  // Copied because GTK needs a NUL-terminated string, which a string_view does not promise.
  gtk_status_icon_set_tooltip_text(icon_.get(), std::string(text).c_str());
}

ShellResult StatusIconTray::set_checked(std::string_view item_id, bool checked) {
  auto item = items_.find(item_id);
  if (item == items_.end() || !item->second.check) {
    return fail("no check item " + std::string(item_id) + " in the tray menu");
  }
  // Setting the state activates the item; that is no choice of the user's.
  item->second.activate.blocked(
      [&] { gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->second.widget), checked); });
  return {};
}

ShellValue<bool> StatusIconTray::checked(std::string_view item_id) const {
  auto item = items_.find(item_id);
  if (item == items_.end() || !item->second.check) {
    return fail("no check item " + std::string(item_id) + " in the tray menu");
  }
  // Read from the widget, so a state the user toggled in the menu counts as well.
  return static_cast<bool>(
      gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->second.widget)));
}

nlohmann::json StatusIconTray::report() const {
  GdkRectangle area{};
  GdkScreen* screen = nullptr;
  GtkOrientation orientation{};
  // The call fails while the icon is not embedded; the report then gives 0 for x, y, width and
  // height.
  if (!gtk_status_icon_get_geometry(icon_.get(), &screen, &area, &orientation)) {
    area = GdkRectangle{};
  }
  std::string tooltip;
  if (gchar* text = gtk_status_icon_get_tooltip_text(icon_.get())) {
    tooltip = text;
    g_free(text);
  }
  return {{"backend", "status_icon"},
          {"embedded", static_cast<bool>(gtk_status_icon_is_embedded(icon_.get()))},
          {"x", area.x},
          {"y", area.y},
          {"width", area.width},
          {"height", area.height},
          {"tooltip", tooltip}};
}

// A null trigger comes from on_popup; GTK then places the menu at the pointer with the current
// event.
void StatusIconTray::popup(const GdkEvent* trigger) {
  gtk_menu_popup_at_pointer(menu_.get(), trigger);
}

gboolean StatusIconTray::on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<StatusIconTray*>(self);
  const MouseButton button = mouse_button(event->button);
  TrayEvent pointer{TrayEvent::Kind::Click, button, ButtonState::Down};
  // A double click arrives as press, release, press, double press, release, so the callback sees
  // Click Down, Click Up, Click Down, DoubleClick Down, Click Up.
  if (event->type == GDK_2BUTTON_PRESS) {
    pointer = TrayEvent{TrayEvent::Kind::DoubleClick, button, ButtonState::Down};
  } else if (event->type != GDK_BUTTON_PRESS) {
    return TRUE;  // a triple press tells nothing more
  }
  if (tray->callbacks_.pointer) tray->callbacks_.pointer(pointer);
  // Only a plain press opens the menu, so the double-press event of the same click does not open
  // it a second time.
  if (event->type == GDK_BUTTON_PRESS &&
      (button == MouseButton::Right ||
       (button == MouseButton::Left && tray->menu_on_left_click_))) {
    tray->popup(reinterpret_cast<GdkEvent*>(event));
  }
  // TRUE ends GTK's own handling of the press.
  return TRUE;
}

// Every release is a plain Click Up, even the one that ends a double click.
gboolean StatusIconTray::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<StatusIconTray*>(self);
  if (tray->callbacks_.pointer) {
    tray->callbacks_.pointer(
        TrayEvent{TrayEvent::Kind::Click, mouse_button(event->button), ButtonState::Up});
  }
  return TRUE;
}

void StatusIconTray::on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  // The menu key or a host that asks for the menu on its own.
  static_cast<StatusIconTray*>(self)->popup(nullptr);
}

void StatusIconTray::on_activate(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<StatusIconTray*>(self);
  // A widget without an entry id reaches no callback.
  const char* id = menu_entry_id(item);
  if (id != nullptr && tray->callbacks_.menu) tray->callbacks_.menu(id);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace mirel::app::gtk
