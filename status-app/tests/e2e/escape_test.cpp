// Escape pressed on the dashboard hides it, every time: hidden by Escape and shown again
// (by the tray icon, the shortcut, the menu or the page's window_ready), the window
// hides at the next real Escape press, cycle after cycle.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_session.h"
#include "fake_github.h"
#include "tray_user.h"

namespace mirel::app::e2e {
namespace {

using mirel::testing::FakeGitHub;

// Enough cycles that a press lost only now and then shows up.
constexpr int kCycles = 10;

class EscapeCycle;

struct ShowWay {
  const char* name;
  std::function<void(EscapeCycle&)> show;
};

class EscapeCycle : public ::testing::TestWithParam<ShowWay> {
 public:
  AppSession& app() { return app_; }
  TrayUser& tray() { return tray_; }

 protected:
  /// The page's key events since the last call, for the message of a failed wait.
  std::string keys_seen() { return app_.eval("return (window.__keys ?? []).splice(0)").dump(); }

  Desktop desktop_{{.tray_host = true}};
  FakeGitHub github_;
  AppSession app_{desktop_, github_.base_url()};
  TrayUser tray_{app_};
};

TEST_P(EscapeCycle, EveryEscapePressHidesTheShownWindow) {
  // No token and nothing due: the program only shows its window and waits.
  app_.write_config("repos = [\"octo/one\"]\n");
  app_.start();
  app_.wait_for_page();
  (void)tray_.icon();
  app_.eval(
      "window.__keys = [];"
      "for (const type of ['keydown', 'keyup'])"
      "  document.addEventListener(type, (e) => __keys.push(type + ' ' + e.key), true);");

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_TRUE(eventually([&] { return app_.shown_and_focused(); }))
        << "cycle " << cycle << ": not shown\n"
        << app_.focus_report();
    keys_seen();
    app_.x({"xdotool", "key", "Escape"});
    ASSERT_TRUE(eventually([&] { return app_.hidden_everywhere(); }))
        << "cycle " << cycle << ": Escape did not hide the window; the page saw " << keys_seen()
        << "\n"
        << app_.focus_report();
    GetParam().show(*this);
  }
  ASSERT_TRUE(eventually([&] { return app_.shown_and_focused(); })) << app_.focus_report();
  app_.quit_from_page();
  EXPECT_EQ(app_.wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ShownAgain, EscapeCycle,
    ::testing::Values(ShowWay{"ByTrayClick", [](EscapeCycle& t) { t.tray().click_icon(1); }},
                      ShowWay{"ByShortcut",
                              [](EscapeCycle& t) {
                                t.app().x({"xdotool", "key", "ctrl+shift+g"});
                              }},
                      ShowWay{"ByMenuShowHide", [](EscapeCycle& t) { t.tray().choose(1); }},
                      ShowWay{"ByWindowReady",
                              [](EscapeCycle& t) {
                                EXPECT_EQ(t.app().invoke("window_ready").value("ok", false), true);
                              }}),
    [](const ::testing::TestParamInfo<ShowWay>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirel::app::e2e
