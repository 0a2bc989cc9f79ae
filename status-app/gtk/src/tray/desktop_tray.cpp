#include "tray/desktop_tray.h"

#include <optional>

#include "app_icon.h"
#include "bus_subscription.h"
#include "loop_timer.h"
#include "session_bus.h"
#include "tray/host_departures.h"
#include "tray/host_question.h"
#include "tray/panel_grace.h"
#include "tray/sni_item.h"
#include "tray/status_icon_tray.h"
#include "tray/x11_system_tray.h"

namespace mirel::app::gtk {
namespace {

// After a host has left the bus, the watcher is asked about its hosts this much later: it
// hears of the same departure and must have dropped a host that left before it is asked.
constexpr std::chrono::milliseconds kHostRecheck{500};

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
    if (bus_ && hosted_now(bus_.get())) use_item();
    if (!item_) use_status_icon();
    if (!bus_) return;
    question_.emplace(bus_.get(), [this](bool hosted) { on_host_answer(hosted); });
    hosts_.emplace(bus_.get(), [this] { on_host_left(); });
    // The watcher's own signals, and the owner changes of its name (the watch below) and
    // of its hosts' names (HostDepartures): other clients' traffic reaches the program
    // only while a host is known by nothing but its unique name.
    host_registered_ = SignalSubscription(
        bus_.get(),
        g_dbus_connection_signal_subscribe(
            bus_.get(), kWatcherName, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &DesktopTray::on_host_registered, this, nullptr));
    host_unregistered_ = SignalSubscription(
        bus_.get(),
        g_dbus_connection_signal_subscribe(
            bus_.get(), kWatcherName, kWatcherName, "StatusNotifierHostUnregistered", kWatcherPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &DesktopTray::on_host_unregistered, this, nullptr));
    watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &DesktopTray::on_watcher_appeared,
                                            &DesktopTray::on_watcher_vanished, this, nullptr);
  }
  DesktopTray(const DesktopTray&) = delete;
  DesktopTray& operator=(const DesktopTray&) = delete;
  ~DesktopTray() override {
    question_.reset();
    hosts_.reset();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    host_registered_.reset();
    host_unregistered_.reset();
    status_icon_.reset();
    item_.reset();
  }

  [[nodiscard]] const std::string& id() const override { return description_.id; }
  void set_tooltip(std::string_view text) override {
    description_.tooltip = text;
    if (item_) item_->set_tooltip(text);
    if (status_icon_) status_icon_->set_tooltip(text);
  }
  ShellResult set_checked(std::string_view item_id, bool checked) override {
    // An item kept for its watcher while the X11 icon shows keeps the state too.
    if (item_ && status_icon_) (void)item_->set_checked(item_id, checked);
    return shown().set_checked(item_id, checked);
  }
  [[nodiscard]] ShellValue<bool> checked(std::string_view item_id) const override {
    return shown().checked(item_id);
  }
  [[nodiscard]] nlohmann::json report() const override {
    nlohmann::json out = shown().report();
    nlohmann::json panel = {{"watcher", watcher_}, {"hosted", hosted_}};
    if (question_) {
      panel["answers"] = question_->answers();
      panel["unanswered"] = question_->unanswered();
    }
    if (hosts_) panel.update(hosts_->report());
    out["panel"] = panel;
    return out;
  }

 private:
  /// The icon the user sees: the X11 one while it exists, else the item.
  [[nodiscard]] Tray& shown() const {
    return status_icon_ ? static_cast<Tray&>(*status_icon_) : static_cast<Tray&>(*item_);
  }

  /// Whether a panel shows items now: a watcher on the bus that reports a host.
  [[nodiscard]] bool panel_present() const { return !watcher_.empty() && hosted_; }

  /// The menu as it is now, for the icon that takes over.
  TrayDescription current() const {
    TrayDescription now = description_;
    if (!item_ && !status_icon_) return now;
    for (MenuEntry& entry : now.menu) {
      if (entry.kind != MenuEntry::Kind::Check) continue;
      if (auto checked = shown().checked(entry.id)) entry.checked = *checked;
    }
    return now;
  }

  void use_item() {
    const TrayDescription now = current();
    if (item_) {
      // The item the watcher kept: brought up to date before the X11 icon goes.
      item_->set_tooltip(now.tooltip);
      for (const MenuEntry& entry : now.menu) {
        if (entry.kind == MenuEntry::Kind::Check) (void)item_->set_checked(entry.id, entry.checked);
      }
    } else {
      auto item = SniItem::create(bus_.get(), now, tray_pixmaps(*icons_), callbacks_);
      if (!item) return;  // the X11 icon stays
      item_ = std::move(*item);
    }
    status_icon_.reset();  // the X11 icon goes before a new item is announced
    if (!watcher_.empty()) item_->register_with(watcher_);
  }

  void use_status_icon() {
    const TrayDescription now = current();
    auto image = tray_image(*icons_);
    // The item goes before the X11 icon shows. One that a watcher still holds stays with
    // it, out of sight while no host is there: a host that comes to that watcher reads
    // the items it already holds, and finds this one there.
    if (watcher_.empty()) item_.reset();
    awaiting_x11_tray_ = false;
    status_icon_ = std::make_unique<StatusIconTray>(now, image.get(), callbacks_);
  }

  void stop_grace() {
    grace_.cancel();
    awaiting_x11_tray_ = false;
  }

  /// A panel shows items: the icon is (or becomes again) the item.
  void panel_seen() {
    stop_grace();
    if (status_icon_) use_item();
  }

  /// No panel shows items: the item waits for one for the grace period.
  void panel_missed() {
    if (status_icon_ || !item_ || grace_.running()) return;
    grace_.start(kPanelGoneGrace, [this] { on_grace_over(); });
  }

  /// No panel has shown items for the grace period: the icon moves to the X11 tray, now
  /// when one is there, else once one is.
  void on_grace_over() {
    if (status_icon_ || !item_ || panel_present()) return;
    if (x11_tray_.present()) {
      use_status_icon();
    } else {
      awaiting_x11_tray_ = true;
    }
  }

  void on_x11_tray_arrived() {
    if (awaiting_x11_tray_ && !status_icon_ && item_ && !panel_present()) use_status_icon();
  }

  /// The watcher's answer whether a host is registered.
  void on_host_answer(bool hosted) {
    if (!watcher_.empty()) hosts_reported(hosted);
  }

  /// What the watcher reports of its hosts, answered or signalled: the panel's presence.
  /// The hosts are followed while there are some, to hear when one leaves.
  void hosts_reported(bool hosted) {
    hosted_ = hosted;
    if (hosted) {
      hosts_->follow();
      panel_seen();
    } else {
      hosts_->stop();
      panel_missed();
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->watcher_ = owner;
    tray->hosted_ = false;
    tray->hosts_->stop();
    // The item is announced at once, so that a host finds it; the watcher counts as the
    // panel only once it reports a host (a watcher may run without one).
    if (tray->item_) tray->item_->register_with(owner);
    tray->question_->ask(owner);
  }

  static void on_host_registered(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    if (tray->watcher_.empty() || sender == nullptr || tray->watcher_ != sender) return;
    tray->hosts_reported(true);
  }

  /// A host left the watcher; others may remain, so the watcher is asked.
  static void on_host_unregistered(GDBusConnection*, const gchar* sender, const gchar*,
                                   const gchar*, const gchar*, GVariant*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    if (tray->watcher_.empty() || sender == nullptr || tray->watcher_ != sender) return;
    tray->question_->ask(tray->watcher_);
  }

  /// A host has left the bus. A watcher that tells of no host leaving (not every one
  /// signals it) still drops a host that has gone: once it has had the moment to, it is
  /// asked again.
  void on_host_left() {
    if (!panel_present() || recheck_.running()) return;
    recheck_.start(kHostRecheck, [this] {
      if (!watcher_.empty()) question_->ask(watcher_);
    });
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->watcher_.clear();
    tray->hosted_ = false;
    tray->question_->stop();
    tray->hosts_->stop();
    tray->recheck_.cancel();
    if (!tray->item_) return;
    if (tray->status_icon_) {
      // Kept only for the watcher that held it.
      tray->item_.reset();
      return;
    }
    // The item stays exported for a while: a panel that restarts comes back within
    // moments, and the X11 icon put up meanwhile would only flicker.
    tray->item_->watcher_gone();
    tray->panel_missed();
  }

  TrayDescription description_;
  const std::vector<GPtr<GdkPixbuf>>* icons_;  // the shell's, alive as long as the tray
  TrayCallbacks callbacks_;
  GPtr<GDBusConnection> bus_;
  guint watch_ = 0;
  SignalSubscription host_registered_;
  SignalSubscription host_unregistered_;
  std::optional<HostQuestion> question_;  // with a bus
  std::optional<HostDepartures> hosts_;   // with a bus: followed while the watcher has hosts
  LoopTimer recheck_;                     // the pause before the watcher is asked again
  std::string watcher_;                   // the unique name of the watcher on the bus, if any
  bool hosted_ = false;                   // the watcher reports a host
  // The icons: at least one exists. The X11 one is shown while it exists; the item may
  // stay beside it, unseen, with a watcher that has no host.
  std::unique_ptr<SniItem> item_;
  std::unique_ptr<StatusIconTray> status_icon_;
  X11SystemTray x11_tray_;
  LoopTimer grace_;                 // while the item waits for its panel
  bool awaiting_x11_tray_ = false;  // the grace is over, and no X11 tray was there
};

}  // namespace

std::unique_ptr<Tray> make_desktop_tray(const TrayDescription& description,
                                        const std::vector<GPtr<GdkPixbuf>>& icons,
                                        TrayCallbacks callbacks) {
  return std::make_unique<DesktopTray>(description, icons, std::move(callbacks));
}

}  // namespace mirel::app::gtk
