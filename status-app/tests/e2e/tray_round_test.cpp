// The tray program in a tray host with a GitHub token, polling the fake GitHub server:
// a round as the page and snapshot.json see it, the tray icon, its tooltip and menu,
// the shortcut, a configuration edit while it runs, and quitting from the menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "app_session.h"
#include "fake_github.h"
#include "fake_repo.h"
#include "mirel/time.h"
#include "round_support.h"
#include "tray_user.h"

namespace mirel::app::e2e {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using mirel::testing::FakeRepo;
using mirel::testing::Fault;
using mirel::testing::Route;
using ::testing::HasSubstr;

std::string config_with(const std::string& repos) {
  return "github_token = \"e2e-token\"\nrepos = [" + repos + "]\n";
}

/// The slugs GitHub was asked about, in the order first asked.
std::vector<std::string> asked_about(const FakeGitHub& github) {
  std::vector<std::string> slugs;
  for (const auto& request : github.requests()) {
    if (!request.variables.is_object() || !request.variables.contains("owner")) continue;
    const std::string slug =
        request.variables.value("owner", "") + "/" + request.variables.value("name", "");
    if (std::find(slugs.begin(), slugs.end(), slug) == slugs.end()) slugs.push_back(slug);
  }
  return slugs;
}

class TrayRound : public ::testing::Test {
 protected:
  std::pair<int, int> icon() { return tray_.icon(); }
  void click_icon(int button) { tray_.click_icon(button); }
  bool window_of_type(const std::string& type) { return tray_.window_of_type(type); }
  void open_menu() { tray_.open_menu(); }
  void choose(int downs) { tray_.choose(downs); }

  bool visible() { return app_.window().value("visible", false); }
  bool shown_and_focused() { return app_.shown_and_focused(); }
  std::string tooltip() { return app_.tray().value("tooltip", ""); }
  json table_names() {
    return app_.eval(
        "return [...document.querySelectorAll('#tbody tr .repo .link')].map((e) => e.textContent)"
        ".sort()");
  }
  json fetched(const std::string& slug) {
    for (const json& entry : app_.snapshot_file().value("repos", json::array())) {
      if (entry.value("repo", "") == slug) return entry.value("fetched_at", json());
    }
    return nullptr;
  }

  Desktop desktop_{{.tray_host = true}};
  FakeGitHub github_;
  AppSession app_{desktop_, github_.base_url()};
  TrayUser tray_{app_};
};

TEST_F(TrayRound, RoundTrayMenuShortcutConfigurationAndQuit) {
  github_.add_repo(small_repo("alpha", 1));
  github_.add_repo(small_repo("beta", 2));
  github_.add_repo(small_repo("gamma", 3));
  app_.write_config(config_with(R"("octo/alpha", "octo/beta")"));
  // The first round starts at once (nothing is cached): alpha's answers come, beta's
  // first request waits until the test has looked at the round halfway.
  github_.inject(Route::Releases, Fault{});
  github_.inject(Route::Releases, Fault::hold());
  app_.start();
  app_.wait_for_page();
  EXPECT_TRUE(eventually([&] { return visible(); }));
  (void)icon();

  // Halfway: snapshot.json holds alpha's result, the page shows it, the round goes on.
  ASSERT_TRUE(eventually([&] { return github_.held_count() == 1; })) << app_.output();
  ASSERT_TRUE(eventually([&] { return !fetched("octo/alpha").is_null(); }));
  EXPECT_EQ(fetched("octo/beta"), nullptr);
  EXPECT_EQ(app_.snapshot_file().value("refreshing", false), true);
  EXPECT_TRUE(eventually([&] {
    return app_.eval(R"(
      const cells = (name) => [...document.querySelectorAll('#tbody tr')]
        .find((r) => r.querySelector('.repo .link').textContent === name).cells[4].textContent;
      return [cells('alpha') !== '—', cells('beta'),
              document.getElementById('fresh-pill').textContent];)") ==
           json({true, "—", "REFRESHING"});
  }));
  EXPECT_EQ(tooltip(), "Mirel Status \u2014 no data yet");
  app_.painted();
  app_.screenshot("round-halfway.png");

  // The end of the round: every repository in, the tooltip tells when.
  github_.release_held();
  ASSERT_TRUE(eventually([&] {
    const json snapshot = app_.snapshot_file();
    return snapshot.value("refreshing", true) == false && !fetched("octo/beta").is_null();
  }));
  const json first_round = app_.snapshot_file();
  const std::string oldest =
      std::min(fetched("octo/alpha").get<std::string>(), fetched("octo/beta").get<std::string>());
  EXPECT_TRUE(eventually([&] {
    return tooltip() == "Mirel Status \u2014 updated " + clock_of(oldest);
  })) << tooltip();
  {
    // The tooltip as the tray host shows it, for a look.
    const auto [x, y] = icon();
    app_.x({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    EXPECT_TRUE(eventually([&] { return window_of_type("_NET_WM_WINDOW_TYPE_TOOLTIP"); }));
    app_.screenshot("tray-tooltip.png");
  }
  EXPECT_TRUE(eventually([&] {
    return app_.eval("return document.getElementById('fresh-pill').textContent") == "FRESH";
  }));
  EXPECT_EQ(table_names(), json({"alpha", "beta"}));
  app_.painted();
  app_.screenshot("round-done.png");
  // The footer was drawn again and again during the round ("Polling GitHub…", then the
  // next poll): its background is as translucent as before, with nothing of the old
  // texts showing through.
  const unsigned long window_id = app_.window().value("xid", 0ul);
  EXPECT_NEAR(static_cast<double>(app_.pixel(window_id, 700, 538).value_or(0) >> 24), 245.0, 2.0);

  // A left click on the icon hides the focused window and shows it again; it never
  // opens the menu.
  ASSERT_TRUE(eventually([&] { return shown_and_focused(); })) << app_.focus_report();
  click_icon(1);
  EXPECT_TRUE(eventually([&] { return app_.hidden_everywhere(); })) << app_.window();
  click_icon(1);
  EXPECT_TRUE(eventually([&] { return shown_and_focused(); })) << app_.focus_report();

  // "Always on Top" from the menu: checked, and the window stays above.
  const unsigned long xid = app_.window().value("xid", 0ul);
  choose(3);
  EXPECT_TRUE(eventually([&] {
    return app_.x({"xprop", "-id", std::to_string(xid), "_NET_WM_STATE"})
                   .find("_NET_WM_STATE_ABOVE") != std::string::npos &&
           app_.eval("return document.getElementById('pin').getAttribute('aria-pressed')") ==
               "true";
  }));
  open_menu();
  app_.screenshot("tray-menu.png");
  app_.x({"xdotool", "key", "Escape"});

  // The shortcut shows and focuses the hidden window, and hides it again.
  app_.click("#hide");
  ASSERT_TRUE(eventually([&] { return app_.hidden_everywhere(); }));
  app_.x({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(eventually([&] { return shown_and_focused(); })) << app_.focus_report();
  std::ostringstream active;
  active << "0x" << std::hex << xid;
  // The window manager names the active window once it has seen the focus arrive.
  EXPECT_TRUE(eventually([&] {
    return app_.x({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).find(active.str()) != std::string::npos;
  })) << app_.focus_report();
  app_.x({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(eventually([&] { return app_.hidden_everywhere(); })) << app_.window();
  app_.x({"xdotool", "key", "ctrl+shift+g"});
  ASSERT_TRUE(eventually([&] { return shown_and_focused(); })) << app_.focus_report();

  // The user swaps beta for gamma in the configuration file while the program runs.
  app_.write_config(config_with(R"("octo/alpha", "octo/gamma")"));

  // "Refresh Now" starts a round, once 15 seconds have passed since the last one ended
  // (a request sooner is taken without effect); it fetches the edited list.
  const Time round_end = *parse_time(first_round["last_full_refresh_at"].get<std::string>());
  ASSERT_TRUE(eventually([&] { return now_utc() > round_end + 16s; }));
  github_.clear_requests();
  choose(2);
  ASSERT_TRUE(eventually([&] {
    const json snapshot = app_.snapshot_file();
    return !fetched("octo/gamma").is_null() && snapshot.value("refreshing", true) == false;
  })) << app_.output();
  EXPECT_EQ(asked_about(github_), std::vector<std::string>({"octo/alpha", "octo/gamma"}));
  EXPECT_TRUE(eventually([&] { return table_names() == json({"alpha", "gamma"}); }));
  EXPECT_NE(app_.snapshot_file()["repos"][0]["fetched_at"], first_round["repos"][0]["fetched_at"]);

  // Moved, then "Quit Mirel Status": status 0 and the new place remembered.
  app_.x({"xdotool", "windowmove", std::to_string(xid), "60", "90"});
  ASSERT_TRUE(eventually([&] {
    const json w = app_.window();
    return w.value("x", 0) == 60 && w.value("y", 0) == 90;
  })) << app_.window();
  choose(5);
  EXPECT_EQ(app_.wait_for_exit(), 0);
  EXPECT_EQ(mirel::testing::read_file(app_.window_state_path()),
            window_state_text(60, 90, 1340, 560));
  EXPECT_THAT(app_.output(), ::testing::Not(HasSubstr("[ui]")));
}

}  // namespace
}  // namespace mirel::app::e2e
