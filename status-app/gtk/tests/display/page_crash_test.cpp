// The page's web process killed as the out-of-memory killer does: a page that had been
// running steadily comes back every time; one that keeps dying soon after it starts is
// given up, and the window says so in its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "mirel/shell_testing/page_process.h"
#include "mirel/testing/file.h"
#include "probe_session.h"

// After GoogleTest: Xlib's macros (None) would break its headers.
#include <X11/Xutil.h>

namespace mirel::shell_testing {
namespace {

constexpr const char* kGivenUpLine =
    "the dashboard page stopped working and could not be restarted";

/// How many lines of the probe's log hold `text`.
int lines_with(Desktop& desktop, const std::string& text) {
  std::istringstream log(mirel::testing::read_file(desktop.log("probe")));
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
  return count;
}

TEST(PageCrash, APageThatRanSteadilyComesBackAfterEveryKill) {
  Desktop desktop;
  ProbeSession probe(desktop, {"MIREL_SHELL_PAGE_STEADY_MS=1500"});
  probe.ask("show");
  std::vector<pid_t> killed;
  for (int round = 1; round <= 2 * kPageRestartsInARow; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    ASSERT_TRUE(eventually([&] { return page_health(probe.control()).value("steady", false); }))
        << page_health(probe.control());
    probe.eval("window.beforeTheKill = true");
    const pid_t pid = running_web_process(probe.control(), probe.process().pid(), killed);
    ASSERT_GT(pid, 0) << "no web process below the probe";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    killed.push_back(pid);
    // A new page: it answers, and it is not the one that was marked.
    ASSERT_TRUE(eventually([&] {
      return page_answers(probe.control()) &&
             probe.control()
                     .eval("return window.beforeTheKill === undefined")
                     .value("value", json(false)) == true;
    })) << "the page did not come back; see "
        << desktop.log("probe");
    EXPECT_EQ(page_health(probe.control()).value("restarts_in_a_row", -1), 1)
        << page_health(probe.control());
  }
  EXPECT_EQ(page_health(probe.control()).value("given_up", true), false);
  EXPECT_EQ(lines_with(desktop, "starting it again"), 2 * kPageRestartsInARow);
  EXPECT_EQ(lines_with(desktop, kGivenUpLine), 0);
}

TEST(PageCrash, AProcessThatKeepsDyingIsGivenUpAndTheWindowSaysSo) {
  Desktop desktop;
  // However busy the machine, no page here runs long enough to count as steady.
  ProbeSession probe(desktop, {"MIREL_SHELL_PAGE_STEADY_MS=3600000"});
  probe.ask("show");
  ASSERT_TRUE(eventually([&] { return probe.window().value("visible", false); }));
  const auto killed = kill_page_until_given_up(probe.control(), probe.process().pid());
  EXPECT_EQ(killed.size(), kPageRestartsInARow + 1u);
  ASSERT_TRUE(eventually([&] { return page_health(probe.control()).value("given_up", false); }))
      << page_health(probe.control());
  // Given up for good: no new process, one line that says so, page calls refused.
  EXPECT_TRUE(eventually([&] { return lines_with(desktop, kGivenUpLine) == 1; }))
      << mirel::testing::read_file(desktop.log("probe"));
  EXPECT_EQ(lines_with(desktop, "starting it again"), kPageRestartsInARow);
  EXPECT_EQ(lines_with(desktop, "Quit Mirel Status from the tray menu and start it again"), 0)
      << "the line is one sentence";
  EXPECT_TRUE(descendants_named(probe.process().pid(), kWebProcess).empty());
  EXPECT_EQ(probe.control().eval("return 1").value("ok", true), false);

  // The window stays up and shows the notice: an opaque dark panel in place of the
  // translucent page.
  const json window = probe.window();
  EXPECT_EQ(window.value("visible", false), true) << window;
  const auto xid = window.value("xid", 0ul);
  std::uint32_t pixel = 0;
  ASSERT_TRUE(eventually([&] {
    XImage* image = XGetImage(desktop.x11(), xid, 24, 24, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return (pixel >> 24) >= 0xe0 && ((pixel >> 16) & 0xff) < 0x40 && (pixel & 0xff) < 0x40;
  })) << std::hex
      << pixel;
  desktop.screenshot((artifact_dir() / "page-given-up.png").string());
}

}  // namespace
}  // namespace mirel::shell_testing
