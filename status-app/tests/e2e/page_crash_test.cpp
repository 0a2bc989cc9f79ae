// The tray program whose page keeps dying soon after it starts: once the page is given up,
// the window says so, Escape still hides it, and the tray icon and its menu still show,
// hide and quit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_session.h"
#include "fake_github.h"
#include "mirel/shell_testing/page_process.h"
#include "mirel/shell_testing/session_bus.h"

namespace mirel::app::e2e {
namespace {

using mirel::testing::FakeGitHub;
using shell_testing::BusReply;
using shell_testing::SessionBus;
using ::testing::HasSubstr;

TEST(PageCrash, AfterThePageIsGivenUpTheTrayStillShowsHidesAndQuits) {
  Desktop desktop;
  SessionBus bus(desktop);
  bus.start_watcher();
  bus.register_as_host();
  FakeGitHub github;  // no token is configured: nothing asks it anything
  AppSession app(desktop, github.base_url());
  app.write_config("repos = [\"octo/alpha\"]\n");
  // However busy the machine, no page here runs long enough to count as steady.
  app.start({bus.env(), "MIREL_SHELL_PAGE_STEADY_MS=3600000"});
  app.wait_for_page();
  ASSERT_TRUE(eventually([&] { return app.window().value("visible", false); })) << app.window();

  const auto killed = shell_testing::kill_page_until_given_up(app.control(), app.pid());
  EXPECT_EQ(killed.size(), shell_testing::kPageRestartsInARow + 1u);
  ASSERT_TRUE(eventually([&] {
    return shell_testing::page_health(app.control()).value("given_up", false);
  })) << app.output();
  EXPECT_THAT(app.output(),
              HasSubstr("the dashboard page stopped working and could not be restarted (its "
                        "process crashed; it was started again 3 times in a row and each time "
                        "died before it had loaded and run for 3600 s): quit Mirel Status from "
                        "the tray menu and start it again\n"));
  app.screenshot("page-given-up.png");

  // The item and its menu, as the panel reaches them.
  json tray;
  ASSERT_TRUE(eventually([&] {
    tray = app.tray();
    return tray.is_object() && tray.value("registered", false);
  })) << tray;
  const std::string item = tray.value("bus_name", "");
  auto menu_id = [&](const std::string& id) {
    for (const json& entry : tray.value("menu", json::array())) {
      if (entry.is_object() && entry.value("id", "") == id) return entry.value("dbusmenu_id", -1);
    }
    return -1;
  };
  auto choose = [&](const std::string& id) {
    const BusReply reply =
        bus.call(item, tray.value("menu_path", ""), "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", menu_id(id), "clicked", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(reply) << id << ": " << reply.error;
  };
  auto visible = [&] { return app.window().value("visible", false); };
  auto shown_and_focused = [&] {
    const json window = app.window();
    return window.value("visible", false) && window.value("focused", false);
  };

  // Escape still hides the window, as the page's own Escape did, each time it is shown.
  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(eventually(shown_and_focused)) << "Escape " << press << ": " << app.window();
    app.x({"xdotool", "key", "Escape"});
    ASSERT_TRUE(eventually([&] { return app.hidden_everywhere(); }))
        << "Escape " << press << " left the window shown\n"
        << app.focus_report();
    choose("toggle");
  }

  // The icon's click and the menu's Show / Hide still hide and show the window (either
  // hides it only while it has the focus).
  ASSERT_TRUE(eventually(shown_and_focused)) << app.window();
  const BusReply activated = bus.call(item, tray.value("path", ""), "org.kde.StatusNotifierItem",
                                      "Activate", g_variant_new("(ii)", 0, 0));
  EXPECT_TRUE(activated) << activated.error;
  EXPECT_TRUE(eventually([&] { return !visible(); })) << app.window();
  choose("toggle");
  ASSERT_TRUE(eventually(shown_and_focused)) << app.window();
  choose("toggle");
  EXPECT_TRUE(eventually([&] { return !visible(); })) << app.window();

  // Quit still ends the program, with 0.
  choose("quit");
  EXPECT_EQ(app.wait_for_exit(), 0) << app.output();
}

}  // namespace
}  // namespace mirel::app::e2e
