#include "tray/sni_item.h"

#include "built_in_files.h"
#include "tray/tray_menu.h"

namespace mirel::app::gtk {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kItemId = "mirel-status";
constexpr const char* kItemTitle = "Mirel Status";
// A watcher answers a registration at once; this only bounds one that never does.
constexpr int kRegisterTimeoutMs = 10000;
// A watcher may take its name a moment before it serves its object: it is asked again,
// every quarter second for ten seconds at most.
constexpr guint kRetryMs = 250;
constexpr int kRegisterAttempts = 40;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

Result<NodeInfoPtr, std::string> item_interface() {
  auto xml = built_in_file("status_notifier_item.xml");
  if (!xml) return fail(xml.error());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(xml->get(), &size));
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(std::string(data, size).c_str(), &error);
  if (info == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return fail("bad item interface: " + text);
  }
  return NodeInfoPtr(info);
}

VariantPtr pixmap_array(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& pixmap : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                pixmap.argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.size, pixmap.size, bytes);
  }
  return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

/// `text` as a D-Bus string can carry it: UTF-8, with anything else shown as U+FFFD. The
/// program's own texts are UTF-8 already; a string that is not would end the program in
/// GLib's assertion the moment a panel read it.
std::string dbus_text(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// libdbusmenu warns on standard error about calls a host is free to make (AboutToShow on
// an entry without a submenu, for one); the calls are answered all the same. Its notes
// are kept as debug messages of its domain: silent unless G_MESSAGES_DEBUG asks for them.
constexpr const char* kMenuLibraryDomain = "LIBDBUSMENU-GLIB";

}  // namespace

SniItem::SniItem(GDBusConnection* bus, const TrayDescription& description, TrayCallbacks callbacks)
    : id_(description.id),
      callbacks_(std::move(callbacks)),
      bus_(retain(bus)),
      tooltip_(dbus_text(description.tooltip)),
      icon_(desktop_tray_icon_lookup()),
      quiet_menu_library_(kMenuLibraryDomain) {}

Result<std::unique_ptr<SniItem>, std::string> SniItem::create(GDBusConnection* bus,
                                                              const TrayDescription& description,
                                                              const std::vector<Pixmap>& pixmaps,
                                                              TrayCallbacks callbacks) {
  auto interface = item_interface();
  if (!interface) return fail(interface.error());
  std::unique_ptr<SniItem> item(new SniItem(bus, description, std::move(callbacks)));
  item->pixmaps_ = pixmap_array(pixmaps);

  // GDBus checks every call against the interface before it reaches the handlers: a
  // caller with unknown methods or wrong argument types gets its error from there.
  static const GDBusInterfaceVTable vtable = {
      &SniItem::on_method_call, &SniItem::on_get_property, nullptr, {}};
  GError* error = nullptr;
  item->registration_ = g_dbus_connection_register_object(
      bus, kItemPath, interface->get()->interfaces[0], &vtable, item.get(), nullptr, &error);
  if (item->registration_ == 0) {
    std::string text = error->message;
    g_error_free(error);
    return fail("cannot export the tray item: " + text);
  }

  item->menu_root_ = adopt(dbusmenu_menuitem_new());
  for (const MenuEntry& entry : description.menu) {
    DbusmenuMenuitem* menu_item = dbusmenu_menuitem_new();
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(menu_item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
      item->order_.emplace_back();
    } else {
      dbusmenu_menuitem_property_set(menu_item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     dbus_text(entry.label).c_str());
      if (entry.kind == MenuEntry::Kind::Check) {
        dbusmenu_menuitem_property_set(menu_item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(menu_item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           entry.checked
                                               ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      set_menu_entry_id(menu_item, entry.id);
      item->order_.push_back(entry.id);
      item->entries_.insert_or_assign(
          entry.id,
          Entry{entry, menu_item,
                SignalConnection(menu_item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                 G_CALLBACK(&SniItem::on_menu_item_activated), item.get())});
    }
    dbusmenu_menuitem_child_append(item->menu_root_.get(), menu_item);
    g_object_unref(menu_item);  // the root holds it now
  }
  // The menu library announces its menu with LayoutUpdated right after it has put it on
  // the bus. The subscription goes out before the menu is made, so it is in place when
  // that signal comes back to this connection.
  item->menu_announced_ = g_dbus_connection_signal_subscribe(
      bus, g_dbus_connection_get_unique_name(bus), kMenuInterface, "LayoutUpdated", kMenuPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SniItem::on_menu_on_bus, item.get(), nullptr);
  item->menu_server_ = adopt(dbusmenu_server_new(kMenuPath));
  dbusmenu_server_set_root(item->menu_server_.get(), item->menu_root_.get());
  return item;
}

SniItem::~SniItem() {
  stop_registering();
  stop_waiting_for_menu();
  popup_signals_.clear();
  if (popup_) gtk_widget_destroy(GTK_WIDGET(popup_.get()));
  entries_.clear();
  menu_server_.reset();  // takes the menu off the bus
  g_dbus_connection_unregister_object(bus_.get(), registration_);
}

void SniItem::register_with(const std::string& owner) {
  if (owner == watcher_ && (registered_ || registering_ || retry_ != 0 || !menu_on_bus_)) return;
  stop_registering();
  watcher_ = owner;
  registered_ = false;
  registration_error_.clear();
  attempts_ = 0;
  if (menu_on_bus_) send_registration();
}

void SniItem::on_menu_on_bus(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant*, gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  if (item->menu_on_bus_) return;
  item->menu_on_bus_ = true;
  item->stop_waiting_for_menu();
  // The announcement that waited for the menu.
  if (!item->watcher_.empty()) item->send_registration();
}

void SniItem::stop_waiting_for_menu() {
  if (menu_announced_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), menu_announced_);
  menu_announced_ = 0;
}

void SniItem::stop_registering() {
  if (registering_) g_cancellable_cancel(registering_.get());
  registering_.reset();
  if (retry_ != 0) g_source_remove(retry_);
  retry_ = 0;
}

gboolean SniItem::on_retry(gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  item->retry_ = 0;
  item->send_registration();
  return G_SOURCE_REMOVE;
}

void SniItem::send_registration() {
  ++attempts_;
  registering_ = adopt(g_cancellable_new());
  // Our unique name: the watcher then finds the item at the standard path.
  g_dbus_connection_call(bus_.get(), watcher_.c_str(), kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(bus_.get())),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs,
                         registering_.get(), &SniItem::on_registered, this);
}

void SniItem::on_registered(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  // A cancelled call belongs to an item that may be gone: touch nothing.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* item = static_cast<SniItem*>(self);
  item->registering_.reset();
  if (error != nullptr) {
    // Not ready yet, or refused: asked again for a while; a watcher that has left is
    // followed by the next one that appears.
    item->registration_error_ = error->message;
    g_error_free(error);
    if (item->attempts_ < kRegisterAttempts) {
      item->retry_ = g_timeout_add(kRetryMs, &SniItem::on_retry, item);
    }
    return;
  }
  item->registered_ = true;
}

void SniItem::watcher_gone() {
  stop_registering();
  watcher_.clear();
  registered_ = false;
}

void SniItem::set_tooltip(std::string_view text) {
  std::string valid = dbus_text(text);
  if (valid == tooltip_) return;
  tooltip_ = std::move(valid);
  emit("NewToolTip");
}

ShellResult SniItem::set_checked(std::string_view item_id, bool checked) {
  auto entry = entries_.find(item_id);
  if (entry == entries_.end() || entry->second.description.kind != MenuEntry::Kind::Check) {
    return fail("no check item " + std::string(item_id) + " in the tray menu");
  }
  entry->second.description.checked = checked;
  // The server tells the host of the change; no menu event comes of it.
  dbusmenu_menuitem_property_set_int(
      entry->second.item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  return {};
}

ShellValue<bool> SniItem::checked(std::string_view item_id) const {
  auto entry = entries_.find(item_id);
  if (entry == entries_.end() || entry->second.description.kind != MenuEntry::Kind::Check) {
    return fail("no check item " + std::string(item_id) + " in the tray menu");
  }
  return entry->second.description.checked;
}

nlohmann::json SniItem::report() const {
  nlohmann::json menu = nlohmann::json::array();
  for (const std::string& entry_id : order_) {
    if (entry_id.empty()) {
      menu.push_back(nullptr);
      continue;
    }
    const Entry& entry = entries_.find(entry_id)->second;
    menu.push_back({{"id", entry_id}, {"dbusmenu_id", dbusmenu_menuitem_get_id(entry.item)}});
  }
  return {{"backend", "sni"},
          {"bus_name", g_dbus_connection_get_unique_name(bus_.get())},
          {"path", kItemPath},
          {"menu_path", kMenuPath},
          {"watcher", watcher_},
          {"registered", registered_},
          {"menu_on_bus", menu_on_bus_},
          {"registration_error", registration_error_},
          {"tooltip", tooltip_},
          {"menu", menu}};
}

void SniItem::choose(const std::string& item_id) {
  auto entry = entries_.find(item_id);
  if (entry == entries_.end()) return;
  if (entry->second.description.kind == MenuEntry::Kind::Check) {
    (void)set_checked(item_id, !entry->second.description.checked);
  }
  if (callbacks_.menu) callbacks_.menu(item_id);
}

void SniItem::on_menu_item_activated(DbusmenuMenuitem* menu_item, guint, gpointer self) {
  static_cast<SniItem*>(self)->choose_item(menu_item);
}

void SniItem::on_popup_item_activated(GtkMenuItem* menu_item, gpointer self) {
  static_cast<SniItem*>(self)->choose_item(menu_item);
}

void SniItem::choose_item(gpointer menu_item) {
  if (const char* id = menu_entry_id(menu_item)) choose(id);
}

void SniItem::pop_up_menu() {
  // Built afresh each time, from the entries as they are now.
  popup_signals_.clear();
  if (popup_) gtk_widget_destroy(GTK_WIDGET(popup_.get()));
  popup_ = retain(GTK_MENU(gtk_menu_new()));
  MenuEntry separator;
  separator.kind = MenuEntry::Kind::Separator;
  for (const std::string& entry_id : order_) {
    const MenuEntry& entry =
        entry_id.empty() ? separator : entries_.find(entry_id)->second.description;
    GtkWidget* widget = menu_item_widget(entry);
    if (!entry_id.empty()) {
      // Connected after the state is set, so only the user's choice arrives.
      popup_signals_.emplace_back(widget, "activate", G_CALLBACK(&SniItem::on_popup_item_activated),
                                  this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(popup_.get()), widget);
    gtk_widget_show(widget);
  }
  // The request comes over the bus, not from an event of ours: the menu is put up as if
  // the pointer had been pressed where it is now, so that it can take the pointer.
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
  press->button.time = GDK_CURRENT_TIME;
  press->button.button = 3;
  gdk_event_set_device(press, pointer);
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  press->button.x = press->button.x_root = x;
  press->button.y = press->button.y_root = y;
  gtk_menu_popup_at_pointer(popup_.get(), press);
  gdk_event_free(press);
}

GVariant* SniItem::tooltip_value() const {
  // The whole text is the title: some hosts show only the title, others the title above
  // the description, so a text split between the two is cut short or shown twice.
  return g_variant_new("(sa(iiay)ss)", icon_.name.c_str(), nullptr, tooltip_.c_str(), "");
}

void SniItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal, nullptr,
                                nullptr);
}

void SniItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
  auto* item = static_cast<SniItem*>(self);
  const std::string name = method;
  // The caller has its answer before the program acts, so a host never waits on it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    // The left click of the X11 icon, as the program knows it.
    if (item->callbacks_.pointer) {
      item->callbacks_.pointer(
          TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down});
      item->callbacks_.pointer(
          TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
    }
  } else if (name == "ContextMenu") {
    item->pop_up_menu();
  }
  // SecondaryActivate and Scroll mean nothing to this program.
}

GVariant* SniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer self) {
  const auto* item = static_cast<SniItem*>(self);
  const std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(kItemId);
  if (name == "Title") return g_variant_new_string(kItemTitle);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(item->icon_.name.c_str());
  if (name == "IconThemePath") return g_variant_new_string(item->icon_.theme_path.c_str());
  if (name == "IconPixmap") return g_variant_ref(item->pixmaps_.get());
  if (name == "ToolTip") return item->tooltip_value();
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace mirel::app::gtk
