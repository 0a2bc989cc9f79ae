// The tray program in a Wayland session whose desktop portal offers GlobalShortcuts (the
// tests' own portal, and KDE Plasma's real one, on a session bus of the test's own): the
// shortcut is bound there, the portal's presses show and hide the window, a configuration
// edit binds again, a portal that answers late holds nothing up; and when neither the
// portal nor an X11 grab can have the keys, one line says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app_session.h"
#include "fake_github.h"
#include "mirel/shell_testing/fake_portal.h"
#include "mirel/shell_testing/kde_portal.h"
#include "mirel/shell_testing/session_bus.h"

// After the test headers: Xlib's macros would break them.
#include <X11/keysym.h>

namespace mirel::app::e2e {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using shell_testing::FakePortal;
using shell_testing::KdePortal;
using shell_testing::SessionBus;
using ::testing::HasSubstr;
using ::testing::Not;

std::string config_with_shortcut(const std::string& toggle_window) {
  return "repos = [\"octo/one\"]\n[window]\nstart_hidden = true\n[shortcuts]\ntoggle_window = " +
         json(toggle_window).dump() + "\n";
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

class PortalShortcut : public ::testing::Test {
 protected:
  void quit() {
    app_.quit_from_page();
    EXPECT_EQ(app_.wait_for_exit(), 0);
  }

  Desktop desktop_;
  SessionBus bus_{desktop_};
  FakeGitHub github_;
  AppSession app_{desktop_, github_.base_url()};
};

TEST_F(PortalShortcut, ThePortalsPressesToggleTheWindowAndAnEditBindsAgain) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept"});
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland"});
  app_.wait_for_page();
  ASSERT_EQ(portal.calls("BindShortcuts").size(), 1u) << portal.log().dump();
  EXPECT_EQ(portal.calls("BindShortcuts")[0]["shortcuts"],
            json::parse(R"([{"id": "toggle_window", "description": "Show or hide Mirel Status",
                             "preferred_trigger": "CTRL+SHIFT+g"}])"));
  EXPECT_FALSE(app_.window().value("visible", true));

  // Pressed in any program, as the portal reports it: shown and focused, then hidden.
  portal.press("toggle_window");
  EXPECT_TRUE(eventually([&] {
    const json w = app_.window();
    return w.value("visible", false) && w.value("focused", false);
  })) << app_.window();
  portal.press("toggle_window");
  EXPECT_TRUE(eventually([&] { return !app_.window().value("visible", true); })) << app_.window();

  // An edited shortcut is bound again, in a new session; the empty text lets go of it.
  const std::string first = portal.calls("CreateSession")[0].value("session", "");
  app_.write_config(config_with_shortcut("Alt+Shift+K"));
  ASSERT_TRUE(eventually([&] { return portal.calls("BindShortcuts").size() == 2; }, 60s))
      << portal.log().dump();
  EXPECT_EQ(portal.calls("BindShortcuts")[1]["shortcuts"][0].value("preferred_trigger", ""),
            "SHIFT+ALT+k");
  ASSERT_EQ(portal.calls("Close").size(), 1u);
  EXPECT_EQ(portal.calls("Close")[0].value("session", ""), first);
  app_.write_config(config_with_shortcut(""));
  EXPECT_TRUE(eventually([&] { return portal.calls("Close").size() == 2; }, 60s))
      << portal.log().dump();
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 2u);
  EXPECT_THAT(app_.output(), Not(HasSubstr("Could not register shortcut")));
  quit();
}

// A desktop that asks its user before it binds (the portal answers 20 s late): meanwhile
// the tray item and the page are served, and a reload that leaves the shortcut's text as
// it was does not ask the portal again.
TEST_F(PortalShortcut, APortalThatAnswersLateHoldsNothingUp) {
  bus_.start_watcher();
  bus_.register_as_host();
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept", "--answer-after", "20"});
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  const auto started = std::chrono::steady_clock::now();
  app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland"});
  ASSERT_TRUE(eventually([&] { return !bus_.registered_items().empty(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  app_.wait_for_page();
  ASSERT_TRUE(eventually([&] { return portal.calls("BindShortcuts").size() == 1; }))
      << portal.log().dump();

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(app_.invoke("get_meta").value("ok", false), true);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(portal.calls("Answered").empty()) << "measured after the portal answered";

  // Only the poll interval changed; a refresh request wakes the poll thread to see it.
  app_.write_config("poll_minutes = 7\n" + config_with_shortcut("CmdOrCtrl+Shift+G"));
  EXPECT_EQ(app_.invoke("refresh_now").value("ok", false), true);
  // The page has the reloaded snapshot once the reload has applied everything.
  EXPECT_TRUE(eventually([&] {
    return app_.eval("return (await import('./app.js')).state.snap?.poll_secs ?? null") == 420;
  }));
  ASSERT_TRUE(eventually([&] { return portal.calls("Answered").size() == 1; }, 60s));
  EXPECT_EQ(portal.calls("CreateSession").size(), 1u) << portal.log().dump();
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 1u) << portal.log().dump();
  EXPECT_TRUE(portal.calls("Close").empty()) << portal.log().dump();

  // The late answer bound it.
  portal.press("toggle_window");
  EXPECT_TRUE(eventually([&] { return app_.window().value("visible", false); })) << app_.window();
  EXPECT_THAT(app_.output(), Not(HasSubstr("Could not register shortcut")));
  quit();
}

TEST_F(PortalShortcut, WhenThePortalRefusesAndTheKeysAreHeldOneLineSaysWhy) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "refuse"});
  Display* other = desktop_.x11();
  XGrabKey(other, XKeysymToKeycode(other, XK_g), ControlMask | ShiftMask, DefaultRootWindow(other),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland"});
  app_.wait_for_page();
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 1u) << portal.log().dump();
  // Everything the program says about the shortcut: the one line, nothing of the grab's.
  EXPECT_THAT(lines_with(app_.output(), "hortcut"),
              ::testing::ElementsAre(
                  "Could not register shortcut CmdOrCtrl+Shift+G: the desktop portal did not "
                  "bind the shortcut (response 2); <Ctrl><Shift>g is held by another program"))
      << app_.output();
  EXPECT_THAT(app_.output(), Not(HasSubstr("Binding")));
  quit();
}

// KDE Plasma 5.27's portal registers only what CreateSession names, and answers
// BindShortcuts with success either way: the keys work only when the shortcut went with
// CreateSession. kglobalaccel grabs them on the X server, where xdotool presses them.
TEST(KdePlasmaPortal, BindsTheShortcutAndItsKeysToggleTheWindow) {
  Desktop desktop;
  SessionBus bus(desktop, KdePortal::bus_options(desktop));
  KdePortal portal(bus);
  FakeGitHub github;
  AppSession app(desktop, github.base_url());
  app.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  app.start({bus.env(), "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"});
  app.wait_for_page();
  // Qt's key code: Ctrl and Shift with G.
  constexpr int kCtrlShiftG = 0x04000000 | 0x02000000 | 0x47;
  ASSERT_TRUE(eventually([&] { return !portal.keys_of("toggle_window").empty(); })) << app.output();
  EXPECT_EQ(portal.keys_of("toggle_window"), std::vector<int>{kCtrlShiftG});
  EXPECT_FALSE(app.window().value("visible", true));

  desktop.run({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(eventually([&] {
    const json w = app.window();
    return w.value("visible", false) && w.value("focused", false);
  })) << app.window();
  desktop.run({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(eventually([&] { return !app.window().value("visible", true); })) << app.window();
  EXPECT_THAT(app.output(), Not(HasSubstr("Could not register shortcut")));
  app.quit_from_page();
  EXPECT_EQ(app.wait_for_exit(), 0);
}

}  // namespace
}  // namespace mirel::app::e2e
