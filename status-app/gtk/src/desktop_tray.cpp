#include "desktop_tray.h"

#include "app_icon.h"
#include "panel_grace.h"
#include "session_bus.h"
#include "sni_item.h"
#include "x11_system_tray.h"

namespace mirel::app::gtk {
namespace {

// The start waits this long at most for a watcher that does not answer; one that works
// answers in milliseconds.
constexpr int kHostQueryTimeoutMs = 2000;

/// Whether the reply to Get("IsStatusNotifierHostRegistered") says yes.
bool says_hosted(GVariant* reply) {
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool hosted =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  return hosted;
}

GVariant* host_query() {
  return g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered");
}

class DesktopTray final : public Tray {
 public:
  DesktopTray(const TrayDescription& description, const std::vector<GPtr<GdkPixbuf>>& icons,
              TrayCallbacks callbacks)
      : description_(description),
        icons_(&icons),
        callbacks_(std::move(callbacks)),
        x11_tray_([this] { on_x11_tray_arrived(); }) {
    // No session bus (or none that answers) leaves the X11 tray alone.
    bus_ = session_bus();
    if (bus_ && hosted_now()) use_item();
    if (!active_) use_status_icon();
    if (!bus_) return;
    host_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopTray::on_host_registered, this, nullptr);
    watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &DesktopTray::on_watcher_appeared,
                                            &DesktopTray::on_watcher_vanished, this, nullptr);
  }
  DesktopTray(const DesktopTray&) = delete;
  DesktopTray& operator=(const DesktopTray&) = delete;
  ~DesktopTray() override {
    if (querying_) g_cancellable_cancel(querying_.get());
    stop_grace();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (host_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signal_);
    active_.reset();
  }

  [[nodiscard]] const std::string& id() const override { return description_.id; }
  void set_tooltip(std::string_view text) override {
    description_.tooltip = text;
    active_->set_tooltip(text);
  }
  ShellResult set_checked(std::string_view item_id, bool checked) override {
    return active_->set_checked(item_id, checked);
  }
  [[nodiscard]] ShellValue<bool> checked(std::string_view item_id) const override {
    return active_->checked(item_id);
  }
  [[nodiscard]] nlohmann::json report() const override { return active_->report(); }

 private:
  bool hosted_now() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        host_query(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostQueryTimeoutMs,
        nullptr, nullptr);
    const bool hosted = says_hosted(reply);
    if (reply != nullptr) g_variant_unref(reply);
    return hosted;
  }

  /// The menu as it is now, for the icon that takes over.
  TrayDescription current() const {
    TrayDescription now = description_;
    if (!active_) return now;
    for (MenuEntry& entry : now.menu) {
      if (entry.kind != MenuEntry::Kind::Check) continue;
      if (auto checked = active_->checked(entry.id)) entry.checked = *checked;
    }
    return now;
  }

  void use_item() {
    const TrayDescription now = current();
    auto item = SniItem::create(bus_.get(), now, tray_pixmaps(*icons_), callbacks_);
    if (!item) return;  // the X11 icon stays
    active_.reset();    // the X11 icon goes before the item shows
    item_ = item->get();
    active_ = std::move(*item);
    if (!watcher_.empty()) item_->register_with(watcher_);
  }

  void use_status_icon() {
    const TrayDescription now = current();
    auto image = tray_image(*icons_);
    active_.reset();  // the item goes before the X11 icon shows
    item_ = nullptr;
    awaiting_x11_tray_ = false;
    active_ = std::make_unique<StatusIconTray>(now, image.get(), callbacks_);
  }

  void stop_grace() {
    if (grace_ != 0) g_source_remove(grace_);
    grace_ = 0;
    awaiting_x11_tray_ = false;
  }

  /// The panel's watcher has stayed away for the grace period: the icon moves to the X11
  /// tray, now when one is there, else once one is.
  static gboolean on_grace_over(gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->grace_ = 0;
    if (tray->item_ == nullptr || !tray->watcher_.empty()) return G_SOURCE_REMOVE;
    if (tray->x11_tray_.present()) {
      tray->use_status_icon();
    } else {
      tray->awaiting_x11_tray_ = true;
    }
    return G_SOURCE_REMOVE;
  }

  void on_x11_tray_arrived() {
    if (awaiting_x11_tray_ && item_ != nullptr && watcher_.empty()) use_status_icon();
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->watcher_ = owner;
    tray->stop_grace();
    if (tray->item_ != nullptr) {
      tray->item_->register_with(owner);
      return;
    }
    // A panel started after the program: move to it once it hosts items.
    if (tray->querying_) g_cancellable_cancel(tray->querying_.get());
    tray->querying_ = adopt(g_cancellable_new());
    g_dbus_connection_call(tray->bus_.get(), owner, kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get", host_query(), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostQueryTimeoutMs,
                           tray->querying_.get(), &DesktopTray::on_host_answer, tray);
  }

  static void on_host_answer(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    const bool cancelled =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool hosted = says_hosted(reply);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
    if (cancelled) return;  // the tray may be gone: touch nothing
    auto* tray = static_cast<DesktopTray*>(self);
    tray->querying_.reset();
    if (hosted && tray->item_ == nullptr && !tray->watcher_.empty()) tray->use_item();
  }

  static void on_host_registered(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    if (tray->item_ == nullptr && !tray->watcher_.empty() && sender != nullptr &&
        tray->watcher_ == sender) {
      tray->use_item();
    }
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->watcher_.clear();
    if (tray->querying_) g_cancellable_cancel(tray->querying_.get());
    tray->querying_.reset();
    // The item stays exported for a while: a panel that restarts comes back within
    // moments, and the X11 icon put up meanwhile would only flicker.
    if (tray->item_ == nullptr) return;
    tray->item_->watcher_gone();
    if (tray->grace_ == 0) {
      tray->grace_ = g_timeout_add(static_cast<guint>(kPanelGoneGrace.count()),
                                   &DesktopTray::on_grace_over, tray);
    }
  }

  TrayDescription description_;
  const std::vector<GPtr<GdkPixbuf>>* icons_;  // the shell's, alive as long as the tray
  TrayCallbacks callbacks_;
  GPtr<GDBusConnection> bus_;
  guint watch_ = 0;
  guint host_signal_ = 0;
  GPtr<GCancellable> querying_;
  std::string watcher_;  // the unique name of the watcher on the bus, if any
  std::unique_ptr<Tray> active_;
  SniItem* item_ = nullptr;  // active_ when it is the item
  X11SystemTray x11_tray_;
  guint grace_ = 0;                 // a timeout source while the item waits for its panel
  bool awaiting_x11_tray_ = false;  // the grace is over, and no X11 tray was there
};

}  // namespace

std::unique_ptr<Tray> make_desktop_tray(const TrayDescription& description,
                                        const std::vector<GPtr<GdkPixbuf>>& icons,
                                        TrayCallbacks callbacks) {
  return std::make_unique<DesktopTray>(description, icons, std::move(callbacks));
}

}  // namespace mirel::app::gtk
