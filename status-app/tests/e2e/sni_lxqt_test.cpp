// The tray program, not installed, in LXQt's panel: a panel that serves the watcher
// itself and draws an item from its icon name only. The icon is drawn, the tooltip's
// title carries the freshness text, and the panel's menu opens with nothing of the menu
// library on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_session.h"
#include "fake_github.h"
#include "mirel/shell_testing/lxqt_panel.h"
#include "mirel/shell_testing/session_bus.h"
#include "round_support.h"

namespace mirel::app::e2e {
namespace {

using mirel::testing::FakeGitHub;
using shell_testing::LxqtPanel;
using shell_testing::SessionBus;
using shell_testing::Variant;

TEST(SniInLxqtPanel, TheUninstalledProgramIsDrawnWithItsWholeTooltipAndQuietMenu) {
  Desktop desktop;
  SessionBus bus{desktop};
  LxqtPanel panel{desktop, bus};
  FakeGitHub github;
  github.add_repo(small_repo("alpha", 1));
  AppSession app{desktop, github.base_url()};
  app.write_config("github_token = \"e2e-token\"\nrepos = [\"octo/alpha\"]\n");
  app.start({bus.env()});
  app.wait_for_page();

  // The tooltip as the panel reads it, once the round is done.
  std::string fetched;
  ASSERT_TRUE(eventually([&] {
    const json snapshot = app.snapshot_file();
    if (!snapshot.is_object() || snapshot.value("refreshing", true)) return false;
    for (const json& entry : snapshot.value("repos", json::array())) {
      if (entry.value("fetched_at", json()).is_string()) fetched = entry["fetched_at"];
    }
    return !fetched.empty();
  })) << app.output();
  const std::string expected = "Mirel Status \u2014 updated " + clock_of(fetched);
  std::vector<std::string> tooltip;
  EXPECT_TRUE(eventually([&] {
    const json tray = app.tray();
    if (!tray.is_object() || !tray.value("registered", false)) return false;
    tooltip = bus.item_tooltip(tray.value("bus_name", ""));
    if (tooltip.empty()) return false;
    tooltip.erase(tooltip.begin());  // the icon name
    return tooltip[0] == expected;
  })) << json(tooltip);
  EXPECT_EQ(tooltip, (std::vector<std::string>{expected, ""}));

  ASSERT_TRUE(eventually([&] { return panel.draws_icon(); }))
      << "see " << desktop.log("lxqt-panel");
  app.screenshot("sni-lxqt-panel.png");
  EXPECT_FALSE(std::filesystem::exists(app.home() / ".local" / "share" / "icons"));

  // The item is the only one, at the end of the bar: the pointer over it shows the
  // tooltip, the right button the menu.
  const std::vector<int> bar = panel.bar().value_or(std::vector<int>{0, 0, 0, 0});
  const std::string x = std::to_string(bar[0] + bar[2] - 16);
  const std::string y = std::to_string(bar[1] + bar[3] / 2);
  app.x({"xdotool", "mousemove", x, y});
  EXPECT_TRUE(eventually([&] { return panel.shows_popup(); })) << "no tooltip";
  app.screenshot("sni-lxqt-tooltip.png");
  // A panel that has just taken the item may still be reading its menu: a click that
  // opened nothing is made again.
  bool opened = false;
  for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
    app.x({"xdotool", "mousemove", x, y, "click", "3"});
    opened = eventually([&] { return panel.shows_menu(); }, std::chrono::seconds(10));
  }
  ASSERT_TRUE(opened) << "the panel's menu did not open";
  app.screenshot("sni-lxqt-menu.png");
  // "Quit Mirel Status", below two separators.
  app.x({"xdotool", "key", "--delay", "80", "Down", "Down", "Down", "Down", "Down", "Return"});
  EXPECT_EQ(app.wait_for_exit(), 0) << app.output();
  EXPECT_EQ(app.output().find("LIBDBUSMENU"), std::string::npos) << app.output();
}

}  // namespace
}  // namespace mirel::app::e2e
