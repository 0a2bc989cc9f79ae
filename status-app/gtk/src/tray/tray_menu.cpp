/*
 * Tags menu items with their entry's id as GObject data under one key, and builds each entry's GTK
 * menu item, tagged the same way.
 */
#include "tray/tray_menu.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kMenuEntryIdKey = "mirel-menu-id";

}  // namespace

void set_menu_entry_id(gpointer item, const std::string& id) {
  // The copy belongs to the object: g_free releases it when the object goes or the id is set
  // again.
  g_object_set_data_full(G_OBJECT(item), kMenuEntryIdKey, g_strdup(id.c_str()), g_free);
}

const char* menu_entry_id(gpointer item) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuEntryIdKey));
}

GtkWidget* menu_item_widget(const MenuEntry& entry) {
  GtkWidget* widget = nullptr;
  switch (entry.kind) {
    case MenuEntry::Kind::Separator:
      // Returned before the tagging, so a separator carries no id and menu_entry_id gives null for
      // it.
      return gtk_separator_menu_item_new();
    case MenuEntry::Kind::Check:
      widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
      break;
    case MenuEntry::Kind::Item:
      widget = gtk_menu_item_new_with_label(entry.label.c_str());
      break;
  }
  set_menu_entry_id(widget, entry.id);
  return widget;
}

}  // namespace mirel::app::gtk
