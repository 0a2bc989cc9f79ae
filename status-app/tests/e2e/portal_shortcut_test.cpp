// The tray program in a Wayland session whose desktop portal offers GlobalShortcuts (the
// tests' own portal, and KDE Plasma's real one, on a session bus of the test's own): the
// shortcut is bound there, the portal's presses show and hide the window, a configuration
// edit binds again, a portal that answers late holds nothing up; and when neither the
// portal nor an X11 grab can have the keys, one line says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <sstream>
#include <tuple>
#include <utility>

#include "app_session.h"
#include "fake_github.h"
#include "mirel/shell_testing/fake_portal.h"
#include "mirel/shell_testing/kde_portal.h"
#include "mirel/shell_testing/session_bus.h"
#include "mirel/shell_testing/x11_keys.h"

// After the test headers: Xlib's macros would break them.
#include <X11/keysym.h>

namespace mirel::app::e2e {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using shell_testing::FakePortal;
using shell_testing::KdePortal;
using shell_testing::PortalTraffic;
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

  // Another X client holds Ctrl+Shift+G, so the key grab cannot stand in for the portal;
  // then the program starts with that shortcut in a Wayland session.
  void start_with_ctrl_shift_g_held_elsewhere() {
    Display* other = desktop_.x11();
    XGrabKey(other, XKeysymToKeycode(other, XK_g), ControlMask | ShiftMask,
             DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
    app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland"});
    app_.wait_for_page();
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
  start_with_ctrl_shift_g_held_elsewhere();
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

// Quitting while the desktop still asks its user gives the registration up; nothing
// failed, so nothing is said.
TEST_F(PortalShortcut, QuittingWhileThePortalAsksSaysNothing) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "silent"});
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland"});
  app_.wait_for_page();
  ASSERT_TRUE(eventually([&] { return portal.calls("BindShortcuts").size() == 1; }))
      << portal.log().dump();
  quit();
  EXPECT_THAT(lines_with(app_.output(), "hortcut"), ::testing::IsEmpty()) << app_.output();
}

// The user declined the desktop's dialog (and no X11 grab takes its place): edits of other
// settings do not ask again; a changed shortcut does.
TEST_F(PortalShortcut, ADeclinedShortcutIsAskedForAgainOnlyWhenItsTextChanges) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "decline"});
  start_with_ctrl_shift_g_held_elsewhere();
  const std::string declined =
      "Could not register shortcut CmdOrCtrl+Shift+G: the user declined to bind the shortcut";
  ASSERT_TRUE(eventually([&] { return !lines_with(app_.output(), "hortcut").empty(); }));

  for (int minutes : {7, 8, 9}) {
    app_.write_config("poll_minutes = " + std::to_string(minutes) + "\n" +
                      config_with_shortcut("CmdOrCtrl+Shift+G"));
    EXPECT_EQ(app_.invoke("refresh_now").value("ok", false), true);
    EXPECT_TRUE(eventually([&] {
      return app_.eval("return (await import('./app.js')).state.snap?.poll_secs ?? null") ==
             minutes * 60;
    }));
  }
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 1u) << portal.log().dump();
  EXPECT_THAT(lines_with(app_.output(), "hortcut"), ::testing::ElementsAre(declined));

  app_.write_config(config_with_shortcut("Alt+Shift+K"));
  EXPECT_EQ(app_.invoke("refresh_now").value("ok", false), true);
  EXPECT_TRUE(eventually([&] { return portal.calls("BindShortcuts").size() == 2; }, 60s))
      << portal.log().dump();
  quit();
}

// A portal started late (CreateSession answered 8 s after it was asked) and an edit made
// meanwhile: the session of the first text is closed as soon as it exists, before the next
// one is opened under the program's one token, so there is never a second session. The
// portal keeps the keys it bound first under the token, as KDE Plasma's does: the line
// names them, and they toggle the window.
TEST_F(PortalShortcut, AnEditWhileThePortalStartsLeavesOneSessionAndNamesTheKeptKeys) {
  FakePortal portal(desktop_, bus_,
                    {"--shortcuts", "create-only", "--create-after", "8", "--keep-keys", "yes"});
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland"});
  app_.wait_for_page();
  app_.write_config(config_with_shortcut("Ctrl+Alt+M"));
  EXPECT_EQ(app_.invoke("refresh_now").value("ok", false), true);
  EXPECT_TRUE(eventually([&] {
    return app_.eval("return (await import('./app.js')).state.meta?.shortcut ?? null") ==
           "Ctrl+Alt+M";
  }));
  EXPECT_TRUE(portal.calls("CreateSession").empty()) << "the edit came after the portal answered";

  const std::string kept =
      "Shortcut Ctrl+Alt+M is not in use: the desktop keeps CTRL+SHIFT+g for showing and "
      "hiding the window; change it in the desktop's shortcut settings";
  ASSERT_TRUE(eventually([&] { return !lines_with(app_.output(), "hortcut").empty(); }, 60s))
      << portal.log().dump();
  EXPECT_THAT(lines_with(app_.output(), "hortcut"), ::testing::ElementsAre(kept));
  const auto created = portal.calls("CreateSession");
  ASSERT_EQ(created.size(), 2u) << portal.log().dump();
  EXPECT_EQ(created[0].value("session", ""), created[1].value("session", ""));
  EXPECT_FALSE(created[1].value("refused", false)) << portal.log().dump();
  EXPECT_EQ(portal.calls("Close").size(), 1u) << portal.log().dump();
  EXPECT_EQ(portal.open_sessions(), std::vector<std::string>{created[1].value("session", "")});
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 1u) << portal.log().dump();

  portal.press("toggle_window");
  EXPECT_TRUE(eventually([&] { return app_.window().value("visible", false); })) << app_.window();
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

// Qt's key codes, as kglobalaccel gives them: modifier bits and the key's letter.
constexpr int kQtShift = 0x02000000;
constexpr int kQtCtrl = 0x04000000;
constexpr int kQtAlt = 0x08000000;
constexpr int kQtMeta = 0x10000000;
constexpr int kQtModifiers = kQtShift | kQtCtrl | kQtAlt | kQtMeta;

struct HeldKey {
  std::string xdotool;  // "ctrl+shift+g"
  std::string words;    // "Ctrl+Shift+G", as KDE writes keys
};

HeldKey held_key(int code) {
  HeldKey key;
  for (const auto& [bit, press, word] :
       {std::tuple{kQtMeta, "super+", "Meta+"}, std::tuple{kQtCtrl, "ctrl+", "Ctrl+"},
        std::tuple{kQtAlt, "alt+", "Alt+"}, std::tuple{kQtShift, "shift+", "Shift+"}}) {
    if ((code & bit) != 0) {
      key.xdotool += press;
      key.words += word;
    }
  }
  const char letter = static_cast<char>(code & ~kQtModifiers);
  key.xdotool += static_cast<char>(std::tolower(letter));
  key.words += letter;
  return key;
}

// A desktop of KDE Plasma 5.27's parts (kglobalaccel keeps what its portal binds under a
// session token as a group of the user's shortcuts, for good) and the program in it.
class KdePlasmaPortalEdits : public ::testing::Test {
 protected:
  explicit KdePlasmaPortalEdits(std::chrono::seconds portal_late = 0s,
                                KdePortal::Start start = KdePortal::Start::Both)
      : bus_(desktop_, KdePortal::bus_options(desktop_, portal_late)), portal_(bus_, start) {}

  void start() {
    app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"});
    app_.wait_for_page();
  }
  void edit(const std::string& toggle_window) {
    app_.write_config(config_with_shortcut(toggle_window));
    EXPECT_EQ(app_.invoke("refresh_now").value("ok", false), true);
  }
  std::vector<std::string> shortcut_lines() { return lines_with(app_.output(), "hortcut"); }

  // Once the desktop has answered `answers` bind requests in all: kglobalaccel and its
  // file hold one group with the program's shortcut, and its key is the configured one
  // with nothing said, or the one line since `lines_before` names it. Either way that key
  // shows and hides the window.
  void expect_one_group_and_a_key_that_toggles(const std::string& text, int configured, int answers,
                                               std::size_t lines_before) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(eventually([&] { return portal_traffic_.binds_answered() >= answers; }, 60s))
        << app_.output();
    std::vector<std::pair<std::string, std::vector<int>>> groups;
    ASSERT_TRUE(eventually([&] {
      groups = portal_.components_with("toggle_window");
      return groups.size() == 1 && groups[0].second.size() == 1;
    })) << ::testing::PrintToString(groups);
    const int held = groups[0].second[0];
    EXPECT_TRUE(eventually([&] {
      return KdePortal::stored_groups_with(desktop_, "toggle_window").size() == 1;
    })) << ::testing::PrintToString(KdePortal::stored_groups_with(desktop_, "toggle_window"));
    const HeldKey key = held_key(held);
    if (held == configured) {
      EXPECT_EQ(shortcut_lines().size(), lines_before) << app_.output();
    } else {
      // The program says which key the desktop kept, and where it is changed.
      ASSERT_TRUE(eventually([&] { return shortcut_lines().size() > lines_before; }))
          << app_.output();
      const auto lines = shortcut_lines();
      ASSERT_EQ(lines.size(), lines_before + 1) << app_.output();
      EXPECT_EQ(lines.back(), "Shortcut " + text + " is not in use: the desktop keeps " +
                                  key.words +
                                  " for showing and hiding the window; change it in the "
                                  "desktop's shortcut settings");
    }
    desktop_.run({"xdotool", "key", key.xdotool});
    EXPECT_TRUE(eventually([&] {
      const json w = app_.window();
      return w.value("visible", false) && w.value("focused", false);
    })) << key.xdotool
        << " " << app_.window();
    desktop_.run({"xdotool", "key", key.xdotool});
    EXPECT_TRUE(eventually([&] { return !app_.window().value("visible", true); }))
        << key.xdotool << " " << app_.window();
  }

  Desktop desktop_;
  SessionBus bus_;
  KdePortal portal_;
  PortalTraffic portal_traffic_{bus_};
  FakeGitHub github_;
  AppSession app_{desktop_, github_.base_url()};
};

constexpr int kCtrlShiftG = kQtCtrl | kQtShift | 'G';

TEST_F(KdePlasmaPortalEdits, EveryEditAndARestartLeaveOneGroupAndAKeyThatToggles) {
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  start();
  int answers = 1;
  expect_one_group_and_a_key_that_toggles("CmdOrCtrl+Shift+G", kCtrlShiftG, answers, 0);
  for (const auto& [text, code] : {std::pair{"Ctrl+Alt+M", kQtCtrl | kQtAlt | 'M'},
                                   std::pair{"CmdOrCtrl+Shift+G", kCtrlShiftG},
                                   std::pair{"Ctrl+Alt+K", kQtCtrl | kQtAlt | 'K'}}) {
    const std::size_t lines = shortcut_lines().size();
    edit(text);
    expect_one_group_and_a_key_that_toggles(text, code, ++answers, lines);
  }
  app_.quit_from_page();
  ASSERT_EQ(app_.wait_for_exit(), 0);

  // The next run, with the last text: the same one group. (Its output follows the first
  // run's.)
  const std::size_t lines = shortcut_lines().size();
  start();
  expect_one_group_and_a_key_that_toggles("Ctrl+Alt+K", kQtCtrl | kQtAlt | 'K', ++answers, lines);
  EXPECT_THAT(app_.output(), Not(HasSubstr("Could not register shortcut")));
  app_.quit_from_page();
  EXPECT_EQ(app_.wait_for_exit(), 0);
}

// The portal started on demand by the program's first call, and 20 s late (the page, too,
// waits for it); an edit made while that CreateSession is unanswered, seen by the
// program's look at the file 15 s after its start.
class KdePlasmaPortalStartedLate : public KdePlasmaPortalEdits {
 protected:
  KdePlasmaPortalStartedLate() : KdePlasmaPortalEdits(20s, KdePortal::Start::ShortcutDaemonOnly) {}
};

TEST_F(KdePlasmaPortalStartedLate, AnEditMeanwhileLeavesOneGroupAndNoKeyUnaccountedFor) {
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  app_.start({bus_.env(), "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"});
  ASSERT_TRUE(eventually([&] { return portal_traffic_.sessions_asked() == 1; })) << app_.output();
  app_.write_config(config_with_shortcut("Ctrl+Alt+M"));
  // One group, holding one key: the configured one, or the one the line names. Only the
  // edited text was bound: the edit came while the first CreateSession was unanswered.
  expect_one_group_and_a_key_that_toggles("Ctrl+Alt+M", kQtCtrl | kQtAlt | 'M', 1, 0);
  EXPECT_EQ(portal_traffic_.binds_answered(), 1);
  EXPECT_EQ(portal_traffic_.sessions_asked(), 2);
  // The page waited for the late portal too, so its first look at the program may still
  // be on its way.
  EXPECT_TRUE(eventually([&] {
    return app_.eval("return (await import('./app.js')).state.meta?.shortcut ?? null") ==
           "Ctrl+Alt+M";
  })) << app_.output();
  app_.quit_from_page();
  EXPECT_EQ(app_.wait_for_exit(), 0);
}

// The desktop's side restarted while the program runs, once the portal and once its KDE
// backend alone (a package upgrade, a crash): the program registers again by itself, and
// the configured key toggles the window again without an edit.
class KdePlasmaPortalRestarts : public KdePlasmaPortalEdits,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(KdePlasmaPortalRestarts, TheKeyTogglesAgainWithoutAnEdit) {
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  start();
  expect_one_group_and_a_key_that_toggles("CmdOrCtrl+Shift+G", kCtrlShiftG, 1, 0);

  const pid_t part = portal_.owner_pid(GetParam());
  ASSERT_GT(part, 0) << GetParam();
  ASSERT_EQ(::kill(part, SIGTERM), 0);
  // Within the program's own limit of a registration, not at the next edit.
  EXPECT_TRUE(eventually([&] { return portal_traffic_.binds_answered() >= 2; }, 30s))
      << app_.output();
  expect_one_group_and_a_key_that_toggles("CmdOrCtrl+Shift+G", kCtrlShiftG, 2, 0);
  EXPECT_THAT(app_.output(), Not(HasSubstr("Could not register shortcut")));
  app_.quit_from_page();
  EXPECT_EQ(app_.wait_for_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, KdePlasmaPortalRestarts,
                         ::testing::Values("org.freedesktop.portal.Desktop",
                                           "org.freedesktop.impl.portal.desktop.kde"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string_view(info.param).ends_with(".kde") ? "kde_backend"
                                                                                 : "portal";
                         });

// The user cleared the key in KDE's settings: the desktop binds the shortcut with no key,
// and the program says so, in one line, after a restart and after an edit alike.
TEST_F(KdePlasmaPortalEdits, AKeyClearedOnTheDesktopsSideIsSaidAfterARestartAndAnEdit) {
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  start();
  expect_one_group_and_a_key_that_toggles("CmdOrCtrl+Shift+G", kCtrlShiftG, 1, 0);
  ASSERT_TRUE(portal_.clear_keys_of("toggle_window"));
  ASSERT_TRUE(eventually([&] {
    return KdePortal::stored_entry_of(desktop_, "toggle_window").starts_with("none,");
  })) << KdePortal::stored_entry_of(desktop_, "toggle_window");
  app_.quit_from_page();
  ASSERT_EQ(app_.wait_for_exit(), 0);

  const auto no_key = [](const std::string& text) {
    return "Shortcut " + text +
           " is not in use: the desktop keeps no key for showing and hiding the window; set one "
           "in the desktop's shortcut settings";
  };
  start();
  ASSERT_TRUE(eventually([&] { return portal_traffic_.binds_answered() >= 2; }, 60s));
  ASSERT_TRUE(eventually([&] { return !shortcut_lines().empty(); })) << app_.output();
  EXPECT_THAT(shortcut_lines(), ::testing::ElementsAre(no_key("CmdOrCtrl+Shift+G")));

  edit("Ctrl+Alt+M");
  ASSERT_TRUE(eventually([&] { return portal_traffic_.binds_answered() >= 3; }, 60s));
  ASSERT_TRUE(eventually([&] { return shortcut_lines().size() == 2; })) << app_.output();
  EXPECT_EQ(shortcut_lines().back(), no_key("Ctrl+Alt+M"));
  const auto groups = portal_.components_with("toggle_window");
  ASSERT_EQ(groups.size(), 1u) << ::testing::PrintToString(groups);
  EXPECT_TRUE(groups[0].second.empty()) << ::testing::PrintToString(groups);
  app_.quit_from_page();
  EXPECT_EQ(app_.wait_for_exit(), 0);
}

// KDE's backend stands still (stopped) during an edit, past the program's limit: the
// program gives up (its X11 grab takes the keys meanwhile) without opening a session that
// would outlive it; once the backend runs again, the program registers again by itself.
// Then there is one group, its key (the configured one, or the one the line names)
// toggles the window, and no other key is held for a session the program let go of.
TEST_F(KdePlasmaPortalEdits, ABackendStoppedPastTheLimitDuringAnEditLeavesOneGroupAndNoKeyHeld) {
  app_.write_config(config_with_shortcut("CmdOrCtrl+Shift+G"));
  start();
  expect_one_group_and_a_key_that_toggles("CmdOrCtrl+Shift+G", kCtrlShiftG, 1, 0);
  const pid_t backend = portal_.owner_pid("org.freedesktop.impl.portal.desktop.kde");
  ASSERT_GT(backend, 0);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  edit("Ctrl+Alt+M");

  // Given up: the X11 grab of the edited keys shows and hides the window meanwhile.
  EXPECT_TRUE(eventually([&] {
    desktop_.run({"xdotool", "key", "ctrl+alt+m"});
    return app_.window().value("visible", false);
  })) << app_.output();
  desktop_.run({"xdotool", "key", "ctrl+alt+m"});
  EXPECT_TRUE(eventually([&] { return !app_.window().value("visible", true); }));
  EXPECT_EQ(portal_traffic_.binds_answered(), 1);

  const std::size_t lines = shortcut_lines().size();
  ASSERT_EQ(::kill(backend, SIGCONT), 0);
  expect_one_group_and_a_key_that_toggles("Ctrl+Alt+M", kQtCtrl | kQtAlt | 'M', 2, lines);
  ASSERT_FALSE(HasFatalFailure());
  // The grab stood in only while the desktop could not bind the keys.
  const bool taken = portal_.components_with("toggle_window")[0].second ==
                         std::vector<int>{kQtCtrl | kQtAlt | 'M'} ||
                     shell_testing::another_client_grabs(desktop_, XK_m, ControlMask | Mod1Mask);
  EXPECT_TRUE(taken) << "Ctrl+Alt+M is still held though the desktop binds another key";
  app_.quit_from_page();
  EXPECT_EQ(app_.wait_for_exit(), 0);
}

}  // namespace
}  // namespace mirel::app::e2e
