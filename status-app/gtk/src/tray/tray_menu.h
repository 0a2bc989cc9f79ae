#pragma once
// What both kinds of tray icon build their menus with: the menu entry's id carried on the
// item, and the GTK menu item of an entry.
#include <gtk/gtk.h>

#include <string>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

/// Puts the menu entry's id on a menu item (a GTK widget or a D-Bus menu item), so that
/// one handler serves every item: it reads the id back with menu_entry_id.
void set_menu_entry_id(gpointer item, const std::string& id);
/// The id set_menu_entry_id put on `item`; null when there is none.
[[nodiscard]] const char* menu_entry_id(gpointer item);

/// The GTK menu item of `entry`: a separator, a check item in the entry's state, or a
/// plain item carrying the entry's id. Not yet shown.
[[nodiscard]] GtkWidget* menu_item_widget(const MenuEntry& entry);

}  // namespace mirel::app::gtk
