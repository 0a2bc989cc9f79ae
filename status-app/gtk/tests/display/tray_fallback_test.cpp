// The tray icon when the panel that showed it as a StatusNotifierItem goes away (its
// watcher leaves the bus, or the watcher stays and its host goes, or a watcher without a
// host takes over): with an X11 system tray running (trayer, tint2) the icon moves there
// once the grace period is over, with the tooltip and check state it has by then, and
// back to the item when a panel returns; a panel that restarts within the grace period
// keeps the item all along; without an X11 tray the item waits, until a tray starts.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "mirel/shell_testing/lxqt_panel.h"
#include "mirel/shell_testing/session_bus.h"
#include "probe_session.h"
#include "tray/panel_grace.h"
// Xlib last: its macros (None, Success) would clash with the names above.
#include "x11_tray_icons.h"

namespace mirel::shell_testing {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGrace = mirel::app::gtk::kPanelGoneGrace;
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kUpdated = "Mirel Status \u2014 updated 09:05";
constexpr const char* kStale = "Mirel Status \u2014 STALE (data from 09:05)";

class PanelGone : public ::testing::Test {
 protected:
  /// The watcher and the host that draws items, as a panel brings them.
  void start_panel() {
    bus_.start_watcher();
    bus_.start_host();
  }

  void start_program() {
    probe_.emplace(desktop_, Environment{bus_.env()});
    probe_->ask("create_tray", {{"tooltip", "Mirel Status"}, {"menu", kShortTrayMenu}});
  }

  json tray() { return probe_->control().tray().value("value", json()); }

  /// Whether the icon is the item and the watcher on the bus now holds it.
  bool shows_item() {
    const json now = tray();
    if (now.value("backend", "") != "sni" || !now.value("registered", false)) return false;
    const std::string name = now.value("bus_name", "");
    const auto items = bus_.registered_items();
    return now.value("watcher", "") == bus_.owner(kWatcher) &&
           std::count_if(items.begin(), items.end(),
                         [&](const std::string& item) { return item.starts_with(name); }) == 1;
  }

  /// The program's icons in the X11 tray, as the X server has them.
  int x11_icons() { return embedded_icons(desktop_.x11(), probe_->process().pid()); }

  /// Waits until the program has seen the watcher go.
  void wait_until_the_watcher_is_missed() {
    ASSERT_TRUE(eventually([&] { return tray().value("watcher", "x").empty(); })) << tray();
  }

  /// Waits until what the program would do once the grace period is over is done: the
  /// grace ends at `missed` plus the grace period at the latest, and the program then
  /// answers the next requests only after it has acted on it. No event shows a move that
  /// must not happen, so this wait is what lets the test see that it did not.
  void wait_out_the_grace(steady_clock::time_point missed) {
    std::this_thread::sleep_until(missed + kGrace);
    (void)tray();
    (void)tray();
  }

  std::string item_tooltip() {
    const std::vector<std::string> tooltip = bus_.item_tooltip(tray().value("bus_name", ""));
    return tooltip.empty() ? "?" : tooltip[1];
  }

  /// The check item's state as a panel reads it from the item's menu: 1 checked, 0 not.
  int item_check_state() {
    const json now = tray();
    int id = -1;
    for (const json& entry : now.value("menu", json::array())) {
      if (entry.is_object() && entry.value("id", "") == "on_top")
        id = entry.value("dbusmenu_id", -1);
    }
    BusReply reply = bus_.call(now.value("bus_name", ""), "/MenuBar", "com.canonical.dbusmenu",
                               "GetProperty", g_variant_new("(is)", id, "toggle-state"));
    if (!reply) return -1;
    GVariant* state = nullptr;
    g_variant_get(reply.value.get(), "(v)", &state);
    const int value =
        g_variant_is_of_type(state, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(state) : -1;
    g_variant_unref(state);
    return value;
  }

  /// Closes the panel with `close`, then waits for the icon in the X11 tray: not before
  /// the grace period is over, and at most 5 s after.
  template <class Close>
  void expect_the_x11_icon_after_the_grace(Close&& close) {
    const auto gone = steady_clock::now();
    close();
    ASSERT_TRUE(eventually([&] { return x11_icons() == 1; })) << tray();
    const auto moved_after = steady_clock::now() - gone;
    EXPECT_GE(moved_after, kGrace) << "the icon left the item before the grace period was over";
    EXPECT_LE(moved_after, kGrace + 5s);
    std::cout << "the X11 icon was up "
              << std::chrono::duration_cast<std::chrono::milliseconds>(moved_after).count()
              << " ms after the panel closed\n";
  }

  void set_tooltip(const std::string& text) {
    probe_->ask("tooltip", {{"id", "main"}, {"text", text}});
  }
  void set_on_top(bool checked) {
    probe_->ask("set_checked", {{"id", "on_top"}, {"checked", checked}});
  }
  json on_top() { return probe_->ask("checked", {{"id", "on_top"}}); }

  Desktop desktop_;
  SessionBus bus_{desktop_};
  std::optional<ProbeSession> probe_;
};

class PanelGoneWithX11Tray : public PanelGone, public ::testing::WithParamInterface<X11TrayHost> {
 protected:
  void SetUp() override { desktop_.start_tray_host(GetParam()); }
};

TEST_P(PanelGoneWithX11Tray, TheIconMovesToTheX11TrayAfterTheGraceAndBackToTheNextPanel) {
  start_panel();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  EXPECT_EQ(x11_icons(), 0);
  const std::string item = tray().value("bus_name", "");
  set_tooltip(kUpdated);
  set_on_top(true);

  // The panel closes: after the grace period, and not before, the icon is in the X11 tray.
  ASSERT_NO_FATAL_FAILURE(expect_the_x11_icon_after_the_grace([&] { bus_.kill_watcher(); }));
  EXPECT_EQ(tray().value("backend", ""), "status_icon");
  EXPECT_EQ(tray().value("tooltip", ""), kUpdated);
  EXPECT_EQ(on_top(), true);
  // The item is off the bus: a panel that comes finds no second icon.
  EXPECT_FALSE(bus_.property(item, "/StatusNotifierItem", kItem, "Id"));
  EXPECT_TRUE(probe_->control().settled_tray_icon()) << tray();
  desktop_.screenshot((artifact_dir() / "tray-fallback-x11.png").string());

  // Changed while in the X11 tray: the next panel gets the new state.
  set_tooltip(kStale);
  set_on_top(false);
  start_panel();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_EQ(x11_icons(), 0) << "the X11 icon outlived the move to the item";
  EXPECT_EQ(bus_.registered_items().size(), 1U) << json(bus_.registered_items());
  EXPECT_EQ(item_tooltip(), kStale);
  EXPECT_EQ(item_check_state(), 0);
  EXPECT_EQ(on_top(), false);
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  desktop_.screenshot((artifact_dir() / "tray-fallback-back-to-sni.png").string());
}

TEST_P(PanelGoneWithX11Tray, APanelThatRestartsWithinTheGraceKeepsTheItem) {
  start_panel();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  bus_.kill_watcher();
  wait_until_the_watcher_is_missed();
  const auto missed = steady_clock::now();
  start_panel();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  ASSERT_LT(steady_clock::now() - missed, kGrace)
      << "the panel took longer than the grace period to restart";
  wait_out_the_grace(missed);
  EXPECT_EQ(x11_icons(), 0);
  EXPECT_EQ(tray().value("backend", ""), "sni");
  EXPECT_TRUE(shows_item()) << tray();
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
}

TEST_P(PanelGoneWithX11Tray, APanelThatClosesSoonAfterARestartGetsTheWholeGraceAgain) {
  start_panel();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  bus_.kill_watcher();
  wait_until_the_watcher_is_missed();
  // The panel restarts with its host: gtk-sni-tray-standalone does not join a watcher
  // that starts after it, and a watcher without a host shows nothing.
  start_panel();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  // Gone again before the first grace period is over: the grace counts from now.
  expect_the_x11_icon_after_the_grace([&] { bus_.kill_watcher(); });
}

TEST_P(PanelGoneWithX11Tray, AHostClosedWhileItsWatcherStaysMovesTheIconAndBack) {
  // KDE's layout: one process holds the watcher, the panel that shows items is another.
  start_panel();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  set_tooltip(kUpdated);

  ASSERT_NO_FATAL_FAILURE(expect_the_x11_icon_after_the_grace([&] { bus_.stop_host(); }));
  // The watcher stayed, and says it has no host (it sends no signal of the host leaving).
  EXPECT_TRUE(bus_.has_owner(kWatcher));
  EXPECT_FALSE(bus_.watcher_property("IsStatusNotifierHostRegistered"));
  EXPECT_EQ(tray().value("backend", ""), "status_icon");
  EXPECT_EQ(tray().value("tooltip", ""), kUpdated);

  // Changed while in the X11 tray: the panel that comes back shows the new state.
  set_tooltip(kStale);
  set_on_top(true);
  bus_.start_host();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_TRUE(eventually([&] { return x11_icons() == 0; })) << "the X11 icon outlived the move";
  EXPECT_EQ(bus_.registered_items().size(), 1U) << json(bus_.registered_items());
  EXPECT_EQ(item_tooltip(), kStale);
  EXPECT_EQ(item_check_state(), 1);
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
}

TEST_P(PanelGoneWithX11Tray, AWatcherWithoutAHostTakingTheNameDoesNotKeepTheIcon) {
  start_panel();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();

  // The watcher goes, and one that no host has joined takes its name within the grace
  // period: the grace runs on from the first watcher's going.
  ASSERT_NO_FATAL_FAILURE(expect_the_x11_icon_after_the_grace([&] {
    bus_.kill_watcher();
    bus_.stop_host();
    bus_.start_watcher();
  }));
  EXPECT_FALSE(bus_.watcher_property("IsStatusNotifierHostRegistered"));
  EXPECT_EQ(tray().value("backend", ""), "status_icon");

  // A host joining that watcher brings the icon back to the item.
  bus_.start_host();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_TRUE(eventually([&] { return x11_icons() == 0; })) << "the X11 icon outlived the move";
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, PanelGoneWithX11Tray,
                         ::testing::Values(X11TrayHost::Trayer, X11TrayHost::Tint2),
                         [](const ::testing::TestParamInfo<X11TrayHost>& info) {
                           return info.param == X11TrayHost::Trayer ? "Trayer" : "Tint2";
                         });

TEST_F(PanelGone, WithoutAnX11TrayTheItemWaitsUntilATrayStarts) {
  // The test itself hosts items here, as a panel does.
  bus_.start_watcher();
  bus_.register_as_host();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();

  bus_.kill_watcher();
  wait_until_the_watcher_is_missed();
  wait_out_the_grace(steady_clock::now());
  EXPECT_EQ(tray().value("backend", ""), "sni") << "the item left with no X11 tray to go to";

  set_on_top(true);
  desktop_.start_tray_host(X11TrayHost::Tint2);
  ASSERT_TRUE(eventually([&] { return x11_icons() == 1; })) << tray();
  EXPECT_EQ(tray().value("backend", ""), "status_icon");
  EXPECT_EQ(on_top(), true);

  // A panel that comes back with a host takes the icon back.
  bus_.start_watcher();
  bus_.register_as_host();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_EQ(x11_icons(), 0);
  EXPECT_EQ(item_check_state(), 1);
}

TEST_F(PanelGone, LxqtPanelClosedWhileTint2RunsLeavesTheIconInTint2) {
  desktop_.start_tray_host(X11TrayHost::Tint2);
  start_program();
  ASSERT_TRUE(eventually([&] { return x11_icons() == 1; })) << tray();
  std::optional<LxqtPanel> lxqt(std::in_place, desktop_, bus_);
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_EQ(x11_icons(), 0);

  ASSERT_NO_FATAL_FAILURE(expect_the_x11_icon_after_the_grace([&] { lxqt->stop(); }));

  lxqt.emplace(desktop_, bus_);
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  EXPECT_EQ(x11_icons(), 0);
  EXPECT_EQ(bus_.registered_items().size(), 1U) << json(bus_.registered_items());
}

}  // namespace
}  // namespace mirel::shell_testing
