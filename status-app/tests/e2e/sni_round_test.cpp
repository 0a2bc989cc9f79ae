// The tray program on a desktop whose panel shows StatusNotifierItems (Debian's watcher
// and gtk-sni-tray-standalone on a session bus of the test's own), polling the fake
// GitHub server: the item the panel draws, its tooltip through a round, clicks on it, its
// menu, a panel restart, and quitting from the menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "app_session.h"
#include "fake_github.h"
#include "fake_repo.h"
#include "mirel/shell_testing/session_bus.h"
#include "mirel/time.h"
#include "round_support.h"

namespace mirel::app::e2e {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using mirel::testing::FakeRepo;
using mirel::testing::Fault;
using mirel::testing::Route;
using shell_testing::SessionBus;
using shell_testing::Variant;

class SniRound : public ::testing::Test {
 protected:
  /// The unique bus name of the item, once the watcher holds it.
  std::string item() {
    std::string name;
    EXPECT_TRUE(eventually([&] {
      const json tray = app_.tray();
      if (!tray.is_object() || tray.value("backend", "") != "sni" ||
          !tray.value("registered", false)) {
        return false;
      }
      name = tray.value("bus_name", "");
      for (const std::string& held : bus_.registered_items()) {
        if (held.find(name) == 0) return true;
      }
      return false;
    })) << app_.tray();
    return name;
  }

  /// The tooltip's text as the panel reads it: the whole of it in the title.
  std::string tooltip() {
    const std::vector<std::string> tooltip = bus_.item_tooltip(item());
    return tooltip.empty() ? "?" : tooltip[1];
  }

  /// The toggle state of the menu's check entry as the panel reads it.
  int on_top_state() {
    const gchar* none[] = {nullptr};
    auto reply = bus_.call(item(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none));
    if (!reply) return -1;
    GVariant* root = nullptr;
    g_variant_get(reply.value.get(), "(u@(ia{sv}av))", nullptr, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    int state = -1;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* properties = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label) &&
          std::string(label) == "Always on Top") {
        (void)g_variant_lookup(properties, "toggle-state", "i", &state);
      }
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return state;
  }

  /// Clicks the item in the panel: the only one, at the end of the bar.
  void click_icon(int button) {
    std::vector<int> geometry;
    ASSERT_TRUE(eventually([&] {
      geometry = bus_.host_bar().value_or(std::vector<int>{});
      return !geometry.empty();
    })) << "no panel bar";
    const int x = geometry[0] + geometry[2] - 16;
    const int y = geometry[1] + geometry[3] / 2;
    app_.x({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
            std::to_string(button)});
  }

  /// Whether the panel shows a popup menu.
  bool panel_menu_open() {
    std::istringstream ids(
        app_.x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(bus_.host_pid())}));
    for (std::string id; std::getline(ids, id);) {
      if (app_.x({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).find("POPUP_MENU") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  }

  /// Opens the item's menu in the panel with the right button. A panel that has just
  /// taken the item may still be reading its menu; a click that opened nothing is made
  /// again.
  void open_menu() {
    for (int attempt = 0; attempt < 6; ++attempt) {
      click_icon(3);
      if (eventually([&] { return panel_menu_open(); }, 10s)) return;
    }
    FAIL() << "the panel's menu did not open";
  }

  /// Chooses the menu entry `downs` steps down from the top (separators are skipped).
  void choose(int downs) {
    open_menu();
    app_.choose_in_open_menu(downs);
  }

  bool visible() {
    const json w = app_.window();
    return w.is_object() && w.value("visible", false);
  }
  bool shown_and_focused() {
    const json w = app_.window();
    return w.is_object() && w.value("visible", false) && w.value("focused", false);
  }
  json pinned() {
    return app_.eval("return document.getElementById('pin').getAttribute('aria-pressed')");
  }
  json fetched(const std::string& slug) {
    const json snapshot = app_.snapshot_file();
    if (!snapshot.is_object()) return nullptr;
    for (const json& entry : snapshot.value("repos", json::array())) {
      if (entry.value("repo", "") == slug) return entry.value("fetched_at", json());
    }
    return nullptr;
  }

  // gtk-sni-tray-standalone activates the item on a double press's second press too, and
  // the test's second click may follow its first within GTK's 400 ms (the window is quick
  // to hide): every click here is a single press.
  Desktop desktop_{{.double_click_ms = 1}};
  SessionBus bus_{desktop_};
  FakeGitHub github_;
  AppSession app_{desktop_, github_.base_url()};
};

TEST_F(SniRound, ThePanelShowsTheItemItsTooltipClicksMenuAndARestart) {
  bus_.start_watcher();
  bus_.start_host();
  github_.add_repo(small_repo("alpha", 1));
  app_.write_config("github_token = \"e2e-token\"\nrepos = [\"octo/alpha\"]\n");
  // The first round waits at its first answer until the test has looked at the tooltip.
  github_.inject(Route::Releases, Fault::hold());
  app_.start({bus_.env()});
  app_.wait_for_page();
  ASSERT_TRUE(eventually([&] { return shown_and_focused(); })) << app_.window();
  (void)item();
  EXPECT_TRUE(eventually([&] { return tooltip() == "Mirel Status \u2014 no data yet"; }))
      << tooltip();

  github_.release_held();
  ASSERT_TRUE(eventually([&] {
    const json snapshot = app_.snapshot_file();
    return snapshot.is_object() && snapshot.value("refreshing", true) == false &&
           !fetched("octo/alpha").is_null();
  })) << app_.output();
  const std::string updated = "Mirel Status \u2014 updated " + clock_of(fetched("octo/alpha"));
  EXPECT_TRUE(eventually([&] { return tooltip() == updated; })) << tooltip();
  const Time round_end =
      *parse_time(app_.snapshot_file()["last_full_refresh_at"].get<std::string>());
  EXPECT_TRUE(eventually([&] {
    return app_.eval("return document.getElementById('fresh-pill').textContent") == "FRESH";
  }));
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  app_.painted();
  app_.screenshot("sni-panel.png");

  // A left click hides the focused window and shows it again.
  click_icon(1);
  EXPECT_TRUE(eventually([&] { return !visible(); })) << app_.window();
  click_icon(1);
  EXPECT_TRUE(eventually([&] { return shown_and_focused(); })) << app_.window();

  // "Always on Top" in the panel's menu checks the page's pin; the pin unchecks the entry.
  const unsigned long xid = app_.window().value("xid", 0ul);
  choose(3);
  EXPECT_TRUE(eventually([&] {
    return pinned() == "true" && app_.x({"xprop", "-id", std::to_string(xid), "_NET_WM_STATE"})
                                         .find("_NET_WM_STATE_ABOVE") != std::string::npos;
  }));
  EXPECT_TRUE(eventually([&] { return on_top_state() == 1; }));
  open_menu();
  app_.screenshot("sni-menu.png");
  app_.x({"xdotool", "key", "Escape"});
  ASSERT_TRUE(eventually([&] { return !panel_menu_open(); }));
  app_.click("#pin");
  EXPECT_TRUE(eventually([&] { return pinned() == "false" && on_top_state() == 0; }));

  // The panel restarts: the item is there again, drawn by the new panel.
  const pid_t old_host = bus_.host_pid();
  bus_.stop_host();
  bus_.kill_watcher();
  bus_.start_watcher();
  bus_.start_host();
  ASSERT_NE(bus_.host_pid(), old_host);
  (void)item();
  EXPECT_EQ(tooltip(), updated);
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  app_.screenshot("sni-panel-restarted.png");

  // "Refresh Now" starts a round once 15 seconds have passed since the last one ended.
  ASSERT_TRUE(eventually([&] { return now_utc() > round_end + 16s; }, 60s));
  github_.clear_requests();
  choose(2);
  EXPECT_TRUE(eventually([&] { return !github_.requests().empty(); }, 60s)) << app_.output();

  // "Quit Mirel Status" ends the program with 0.
  choose(5);
  EXPECT_EQ(app_.wait_for_exit(60s), 0) << app_.output();
}

}  // namespace
}  // namespace mirel::app::e2e
