/*
 * Checks the tray's menu layout and how tray clicks, menu ids, the toggle shortcut and applied
 * window settings act on the main window, the shared config and the shell, all through the fakes
 * of AppHarness. The Tray fixture makes an app from the default config and builds its tray before
 * each test, so the on_top check item exists; tests that need no tray, or a failing one, make
 * their own harness. The fake window records each call it gets, and set_window clears that record,
 * so every expectation lists only the calls the action under test made. Toggling shows,
 * unminimizes and focuses the window unless it is both visible and focused, in which case it only
 * hides it.
 */
#include "mirel/app/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app_harness.h"
#include "mirel/app/window_state.h"
#include "mirel/testing/file.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;
using ::testing::ElementsAre;
using testing::FakeWindowState;

// Entries are compared field by field in display order; the third entry is the on_top check item,
// whose checked flag follows the argument of tray_description.
TEST(TrayDescription, HoldsTheMenuInDisplayOrder) {
  const TrayDescription tray = tray_description(true);
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "Mirel Status");
  EXPECT_FALSE(tray.menu_on_left_click);
  using K = MenuEntry::Kind;
  // Each tuple is kind, id, label and checked; both separators carry an empty id and label.
  const std::vector<std::tuple<K, std::string, std::string, bool>> expected = {
      {K::Item, "toggle", "Show / Hide", false},
      {K::Item, "refresh", "Refresh Now", false},
      {K::Check, "on_top", "Always on Top", true},
      {K::Separator, "", "", false},
      {K::Item, "open_config", "Edit Config\xE2\x80\xA6", false},
      {K::Separator, "", "", false},
      {K::Item, "quit", "Quit Mirel Status", false},
  };
  // Asserted rather than expected, so a shorter menu stops the test before the loop indexes past
  // its end.
  ASSERT_EQ(tray.menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [kind, id, label, checked] = expected[i];
    EXPECT_EQ(tray.menu[i].kind, kind) << i;
    EXPECT_EQ(tray.menu[i].id, id) << i;
    EXPECT_EQ(tray.menu[i].label, label) << i;
    EXPECT_EQ(tray.menu[i].checked, checked) << i;
  }
  // Index 2 is the on_top check item; built with false it starts unchecked.
  EXPECT_FALSE(tray_description(false).menu[2].checked);
}

class Tray : public ::testing::Test {
 protected:
  // build_tray returns a result that converts to bool and carries error() on failure; a failure
  // here is reported but the fixture still runs the test.
  Tray() {
    harness.make_app(default_config());
    EXPECT_TRUE(build_tray(*harness.app, default_config()));
  }
  testing::FakeWindow& window() { return *harness.shell.main_window(); }
  // The shell flips the check item first and the menu handler then reads its new state, as a real
  // click would; the handler does not flip the setting on its own, as
  // AlwaysOnTopWithoutACheckItemTakesFalse shows.
  void click_on_top() {
    harness.shell.flip_check_item("on_top");
    handle_menu_event(*harness.app, "on_top");
  }
  // Clearing the recorded calls after setting the state keeps set_state's own effects out of later
  // calls() checks.
  void set_window(bool visible, bool focused) {
    FakeWindowState state = window().state();
    state.visible = visible;
    state.focused = focused;
    window().set_state(state);
    window().clear_calls();
  }
  AppHarness harness;
};

TEST_F(Tray, BuildRegistersTheCheckItem) {
  EXPECT_TRUE(harness.app->check_item_registered);
  EXPECT_EQ(harness.shell.checked("on_top"), false);
}

// The shell's message reaches the caller unchanged as the result's error.
TEST(TrayBuild, AShellErrorEndsIt) {
  AppHarness harness;
  harness.make_app(default_config());
  harness.shell.fail_tray("no tray");
  const auto built = build_tray(*harness.app, default_config());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no tray");
}

// A hidden window is shown, unminimized and focused in that order, and the page gets one
// mirel:focus event with the payload "true".
TEST_F(Tray, ToggleShowsAHiddenWindowAndFocusesIt) {
  set_window(false, false);
  toggle_main_window(*harness.app);
  EXPECT_THAT(window().calls(), ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_THAT(harness.shell.payloads("mirel:focus"), ElementsAre("true"));
}

// Visible but not focused counts as covered, so the toggle brings it forward instead of hiding it.
TEST_F(Tray, ToggleBringsACoveredWindowForwardInsteadOfHidingIt) {
  set_window(true, false);
  toggle_main_window(*harness.app);
  EXPECT_THAT(window().calls(), ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_TRUE(window().state().focused);
}

// Only the visible-and-focused case hides, and hiding emits nothing to the page.
TEST_F(Tray, ToggleHidesAVisibleFocusedWindow) {
  set_window(true, true);
  toggle_main_window(*harness.app);
  EXPECT_THAT(window().calls(), ElementsAre("hide"));
  EXPECT_TRUE(harness.shell.emitted().empty());
}

// Each failing query gets a fresh harness, so one failure cannot carry over into the next case;
// though the window is really visible and focused, a failed question makes the toggle show it.
TEST_F(Tray, ToggleShowsWhenTheWindowCannotBeAsked) {
  for (const char* query : {"is_visible", "is_focused"}) {
    AppHarness fresh;
    fresh.make_app(default_config());
    FakeWindowState state;
    state.visible = state.focused = true;
    fresh.shell.main_window()->set_state(state);
    fresh.shell.main_window()->fail(query);
    toggle_main_window(*fresh.app);
    EXPECT_THAT(fresh.shell.main_window()->calls(), ElementsAre("show", "unminimize", "set_focus"))
        << query;
  }
}

// Each ignored event differs from a left-button release in one of kind, button or state.
TEST_F(Tray, OnlyALeftButtonReleaseTogglesTheWindow) {
  using K = TrayEvent::Kind;
  const std::vector<TrayEvent> ignored = {
      {K::Click, MouseButton::Left, ButtonState::Down},
      {K::Click, MouseButton::Right, ButtonState::Up},
      {K::Click, MouseButton::Middle, ButtonState::Up},
      {K::DoubleClick, MouseButton::Left, ButtonState::Up},
      {K::Enter, MouseButton::Left, ButtonState::Up},
      {K::Move, MouseButton::Left, ButtonState::Up},
      {K::Leave, MouseButton::Left, ButtonState::Up},
  };
  set_window(false, false);
  for (const auto& event : ignored) handle_tray_event(*harness.app, event);
  EXPECT_TRUE(window().calls().empty());
  handle_tray_event(*harness.app, {K::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(window().state().visible);
}

// The second press hides because the first left the window visible and focused.
TEST_F(Tray, ShortcutPressTogglesAndReleaseDoesNothing) {
  set_window(false, false);
  on_toggle_shortcut(*harness.app, ShortcutState::Released);
  EXPECT_TRUE(window().calls().empty());
  on_toggle_shortcut(*harness.app, ShortcutState::Pressed);
  EXPECT_TRUE(window().state().visible);
  EXPECT_TRUE(window().state().focused);
  on_toggle_shortcut(*harness.app, ShortcutState::Pressed);
  EXPECT_FALSE(window().state().visible);
}

TEST_F(Tray, MenuShowHideAndRefresh) {
  set_window(false, false);
  handle_menu_event(*harness.app, "toggle");
  EXPECT_TRUE(window().state().visible);
  handle_menu_event(*harness.app, "refresh");
  // wait_for(0s) looks for a pending wake without blocking; the refresh item must have queued a
  // Request.
  EXPECT_EQ(harness.receiver->wait_for(0s), RefreshWake::Request);
}

// One click updates four places: the check item, the window, the shared config and a single
// mirel:meta event whose JSON payload holds always_on_top.
TEST_F(Tray, MenuAlwaysOnTopFollowsTheFlippedCheckItem) {
  click_on_top();
  EXPECT_EQ(harness.shell.checked("on_top"), true);
  EXPECT_TRUE(window().state().always_on_top);
  EXPECT_TRUE(harness.state->config.lock()->window.always_on_top);
  const auto metas = harness.shell.payloads("mirel:meta");
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(metas[0])["always_on_top"], true);

  click_on_top();
  EXPECT_FALSE(window().state().always_on_top);
  EXPECT_FALSE(harness.state->config.lock()->window.always_on_top);
}

// Without build_tray there is no check item to read, so the handler takes false and clears a
// setting that was true.
TEST(TrayMenu, AlwaysOnTopWithoutACheckItemTakesFalse) {
  AppHarness harness;
  harness.make_app(default_config());
  harness.state->config.lock()->window.always_on_top = true;
  handle_menu_event(*harness.app, "on_top");
  EXPECT_FALSE(harness.state->config.lock()->window.always_on_top);
}

// The open error is set before the click; the config path is still opened and the error leaves no
// line in the error log.
TEST_F(Tray, MenuEditConfigOpensTheFileAndDropsAnError) {
  harness.open_error = "cannot start";
  handle_menu_event(*harness.app, "open_config");
  EXPECT_THAT(harness.opened.lines(), ElementsAre(harness.config_path().string()));
  EXPECT_TRUE(harness.errors.lines().empty());
}

// window_dirty is set by hand so quit has a change to write; the file must match window_state_text
// of the same rectangle and exit is requested with code 0.
TEST_F(Tray, MenuQuitSavesTheMovedWindowAndEndsWithZero) {
  harness.state->window_geometry.set(WindowState{300, 200, 1000, 500});
  harness.state->window_dirty = true;
  handle_menu_event(*harness.app, "quit");
  EXPECT_THAT(harness.shell.exit_requests(), ElementsAre(0));
  EXPECT_EQ(mirel::testing::read_file(harness.window_state_path()),
            window_state_text({300, 200, 1000, 500}));
}

// Ids are matched exactly: a different case, a trailing space, the empty id and a separator's kind
// name all do nothing.
TEST_F(Tray, UnknownMenuIdsDoNothing) {
  set_window(false, false);
  for (const char* id : {"Quit", "toggle ", "", "separator"}) handle_menu_event(*harness.app, id);
  EXPECT_TRUE(window().calls().empty());
  EXPECT_TRUE(harness.shell.exit_requests().empty());
  EXPECT_TRUE(harness.shell.emitted().empty());
}

// The shortcut text is trimmed of spaces, a no-break space and a tab before it is parsed; window
// calls come in a fixed order of on-top, all-workspaces, skip-taskbar.
TEST_F(Tray, SettingsApplyToWindowCheckItemAndShortcut) {
  Config config = default_config();
  config.window.always_on_top = true;
  config.tray.visible_on_all_workspaces = false;
  config.shortcuts.toggle_window = " \u00a0CmdOrCtrl+Shift+G\t";
  window().clear_calls();
  apply_window_settings(*harness.app, config);
  EXPECT_THAT(window().calls(),
              ElementsAre("set_always_on_top true", "set_visible_on_all_workspaces false",
                          "set_skip_taskbar true"));
  EXPECT_EQ(harness.shell.checked("on_top"), true);
  EXPECT_EQ(harness.shell.shortcut(), (Shortcut{true, true, false, false, "G"}));
  EXPECT_TRUE(harness.errors.lines().empty());

  // The registered shortcut toggles the window.
  set_window(false, false);
  // The shell's press goes through the handler that apply_window_settings registered.
  harness.shell.press_shortcut(ShortcutState::Pressed);
  EXPECT_TRUE(window().state().visible);
}

// The default config must register a shortcut first, so each empty or whitespace-only text,
// including an ideographic space, is seen to remove it without any error line.
TEST_F(Tray, AnEmptyShortcutRemovesTheOldOneQuietly) {
  apply_window_settings(*harness.app, default_config());
  ASSERT_TRUE(harness.shell.shortcut());
  for (const char* text : {"", "   ", "\u3000"}) {
    Config config = default_config();
    config.shortcuts.toggle_window = text;
    apply_window_settings(*harness.app, config);
    EXPECT_EQ(harness.shell.shortcut(), std::nullopt);
  }
  EXPECT_TRUE(harness.errors.lines().empty());
}

// An unknown key name and a refusal by the shell are each reported with the trimmed shortcut text,
// while always-on-top and the check item are applied regardless.
TEST_F(Tray, ShortcutProblemsAreReportedAndTheRestStillApplies) {
  Config config = default_config();
  config.window.always_on_top = true;
  config.shortcuts.toggle_window = "  Ctrl+Shift+Banana ";
  apply_window_settings(*harness.app, config);
  EXPECT_TRUE(window().state().always_on_top);
  EXPECT_EQ(harness.shell.checked("on_top"), true);

  harness.shell.fail_shortcut("the key is held by another program");
  config.shortcuts.toggle_window = "Ctrl+Shift+G";
  apply_window_settings(*harness.app, config);
  EXPECT_THAT(harness.errors.lines(),
              ElementsAre("Could not register shortcut Ctrl+Shift+Banana: unknown key name "
                          "\"Banana\"",
                          "Could not register shortcut Ctrl+Shift+G: the key is held by another "
                          "program"));
  // After the refused registration no shortcut is left in place.
  EXPECT_EQ(harness.shell.shortcut(), std::nullopt);
}

// With no repositories fetched yet the tooltip says there is no data.
TEST_F(Tray, TooltipFollowsTheSnapshot) {
  update_tray_tooltip(*harness.app);
  EXPECT_THAT(harness.shell.tooltips(), ElementsAre("Mirel Status — no data yet"));
}

}  // namespace
}  // namespace mirel::app
