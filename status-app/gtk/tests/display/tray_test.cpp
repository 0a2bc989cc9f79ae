// The tray icon in a real tray host (trayer), its pointer events and its menu.
#include <gtest/gtest.h>

#include "probe_session.h"

namespace mirel::shell_testing {
namespace {

// The order of entries is what the keyboard tests below rely on: two Down presses reach "Refresh
// Now", three reach "Always on Top".
const json kMenu = json::parse(R"([
  {"kind": "item", "id": "toggle", "label": "Show / Hide"},
  {"kind": "item", "id": "refresh", "label": "Refresh Now"},
  {"kind": "check", "id": "on_top", "label": "Always on Top", "checked": false},
  {"kind": "separator"},
  {"kind": "item", "id": "quit", "label": "Quit Mirel Status"}
])");

class Tray : public ::testing::Test {
 protected:
  /// Builds the icon and waits until the host shows it in its place; the middle of the icon.
  std::pair<int, int> create() {
    // A second create_tray is rejected while "main" exists, so each test calls create() once.
    probe_.ask("create_tray", {{"tooltip", "Mirel Status"}, {"menu", kMenu}});
    const auto icon = probe_.control().settled_tray_icon();
    EXPECT_TRUE(icon) << probe_.control().tray();
    // If the icon never settled, the failure is recorded and the test goes on clicking at (0, 0)
    // rather than stopping here.
    return icon.value_or(std::pair{0, 0});
  }

  // X button numbers: 1 is the left button, 3 the right; the pointer moves first so the click
  // lands on the icon.
  void click(std::pair<int, int> at, int button) {
    desktop_.run({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second),
                  "click", std::to_string(button)});
  }

  // desktop_ must be declared before probe_: members are built in declaration order and the
  // session is built on the desktop.
  Desktop desktop_{{.tray_host = true}};
  ProbeSession probe_{desktop_};
};

TEST_F(Tray, SitsInTheHostWithItsTooltip) {
  create();
  EXPECT_EQ(probe_.control().tray()["value"]["tooltip"], "Mirel Status");
  probe_.ask("tooltip", {{"id", "main"}, {"text", "Mirel Status \u2014 updated 09:05"}});
  EXPECT_EQ(probe_.control().tray()["value"]["tooltip"], "Mirel Status \u2014 updated 09:05");
  // Only the icon made by create_tray exists, with id "main"; another id is an error, not a new
  // icon.
  EXPECT_EQ(probe_.shell("tooltip", {{"id", "other"}, {"text", "x"}}).value("error", ""),
            "no tray icon other");
  EXPECT_EQ(probe_.shell("create_tray", {{"tooltip", "again"}}).value("error", ""),
            "a tray icon exists already: main");
  desktop_.screenshot((artifact_dir() / "tray.png").string());
}

TEST_F(Tray, LeftClickArrivesAsPressAndRelease) {
  const auto icon = create();
  click(icon, 1);
  EXPECT_TRUE(probe_.wait_for_event(
      {{"type", "tray"}, {"kind", "Click"}, {"button", "Left"}, {"state", "Up"}}));
  // Once the release has arrived, the press must already be among the events seen.
  EXPECT_NE(
      std::find(probe_.seen.begin(), probe_.seen.end(),
                json({{"type", "tray"}, {"kind", "Click"}, {"button", "Left"}, {"state", "Down"}})),
      probe_.seen.end());
}

TEST_F(Tray, RightButtonOpensTheMenuAndAChoiceArrives) {
  const auto icon = create();
  click(icon, 3);
  EXPECT_TRUE(probe_.wait_for_event({{"type", "tray"}, {"kind", "Click"}, {"button", "Right"}}));
  // The menu is up when it holds the keyboard: then arrows and Return choose "Refresh Now".
  ASSERT_TRUE(eventually([&] {
    // xdotool prints one window id per line, so a newline means at least one visible window of
    // that class was found.
    return desktop_.run({"xdotool", "search", "--onlyvisible", "--class", "mirel"})
               .out.find('\n') != std::string::npos;
  }));
  desktop_.screenshot((artifact_dir() / "tray-menu.png").string());
  // The delay between keys gives the menu time to move its highlight before Return.
  desktop_.run({"xdotool", "key", "--delay", "100", "Down", "Down", "Return"});
  EXPECT_TRUE(probe_.wait_for_event({{"type", "menu"}, {"id", "refresh"}})) << probe_.seen;
}

TEST_F(Tray, CheckItemFlipsWhenChosenAndStaysQuietWhenSet) {
  const auto icon = create();
  probe_.ask("set_checked", {{"id", "on_top"}, {"checked", true}});
  EXPECT_EQ(probe_.ask("checked", {{"id", "on_top"}}), true);
  // Leaving the item unchecked here means choosing it from the menu must flip it to true.
  probe_.ask("set_checked", {{"id", "on_top"}, {"checked", false}});
  EXPECT_EQ(probe_.shell("set_checked", {{"id", "refresh"}, {"checked", true}}).value("error", ""),
            "no check item refresh in the tray menu");
  // Setting the state is no choice of the user's: nothing reached the menu handler.
  EXPECT_EQ(probe_.events(), json::array());

  click(icon, 3);
  ASSERT_TRUE(probe_.wait_for_event({{"type", "tray"}, {"kind", "Click"}, {"button", "Right"}}));
  ASSERT_TRUE(eventually([&] {
    return desktop_.run({"xdotool", "search", "--onlyvisible", "--class", "mirel"})
               .out.find('\n') != std::string::npos;
  }));
  // A third Down steps past "Refresh Now" to the check item.
  desktop_.run({"xdotool", "key", "--delay", "100", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(probe_.wait_for_event({{"type", "menu"}, {"id", "on_top"}}));
  EXPECT_EQ(probe_.ask("checked", {{"id", "on_top"}}), true) << "the item did not flip itself";
}

}  // namespace
}  // namespace mirel::shell_testing
