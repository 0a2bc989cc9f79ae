// The dashboard window as the window manager and other X clients see it.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "probe_session.h"

namespace mirel::shell_testing {
namespace {

// Formats an X id as lowercase hex with a "0x" prefix (255 gives "0xff"), the form in which the
// root window's _NET_ACTIVE_WINDOW is matched and wmctrl -i takes a window.
std::string hex(unsigned long xid) {
  std::ostringstream out;
  out << "0x" << std::hex << xid;
  return out.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

/// The outer rectangle and map state as xwininfo reports them.
struct XGeometry {
  // Each number is -1 when xwininfo's output lacks its label, so a missing field never passes for
  // a real zero.
  int x = 0, y = 0, width = 0, height = 0, depth = 0;
  bool mapped = false;
};

// Runs xwininfo once and reads each value from the text after its label; std::stoi skips the
// spaces before the digits. "mapped" is true only when the map state reads IsViewable.
XGeometry geometry(Desktop& desktop, unsigned long xid) {
  const std::string info = xwininfo(desktop, xid);
  XGeometry g;
  const auto number = [&](const std::string& label) {
    const auto at = info.find(label);
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + label.size()));
  };
  g.x = number("Absolute upper-left X:");
  g.y = number("Absolute upper-left Y:");
  g.width = number("Width:");
  g.height = number("Height:");
  g.depth = number("Depth:");
  g.mapped = contains(info, "IsViewable");
  return g;
}

// Each test gets a fresh desktop and probe, so no window state carries over from one test to the
// next.
class Window : public ::testing::Test {
 protected:
  Window() = default;
  // Lets a derived fixture start the desktop with its own options, as WindowDrag does for the
  // double-press interval.
  explicit Window(DesktopOptions options) : desktop_(options) {}

  /// Shows the window and waits until it is on screen; its X11 id.
  unsigned long show() {
    // Shows the window and then asks for focus. The poll below keeps the last xid it saw, which is
    // 0 if the window never appeared, since EXPECT_TRUE does not stop the test.
    probe_.ask("show");
    probe_.ask("focus");
    unsigned long xid = 0;
    EXPECT_TRUE(eventually([&] {
      const json window = probe_.window();
      xid = window.value("xid", 0ul);
      // All three must hold together: the probe reports the window visible, it has an X id, and
      // the X server reports that id viewable.
      return window.value("visible", false) && xid != 0 && geometry(desktop_, xid).mapped;
    }));
    return xid;
  }

  std::string net_wm_state(unsigned long xid) { return xprop(desktop_, xid, "_NET_WM_STATE"); }
  /// Shown on all workspaces: the desktop number 0xFFFFFFFF (or the sticky state).
  bool on_every_desktop(unsigned long xid) {
    // xprop prints the desktop number in decimal, and 4294967295 is 0xFFFFFFFF. Either that value
    // or the sticky state counts as shown on every workspace.
    return contains(xprop(desktop_, xid, "_NET_WM_DESKTOP"), "= 4294967295") ||
           contains(net_wm_state(xid), "_NET_WM_STATE_STICKY");
  }

  Desktop desktop_;
  // probe_ is declared after desktop_ and takes it in its initialiser, so the desktop must already
  // be constructed; swapping these two declarations would break that.
  ProbeSession probe_{desktop_};
};

TEST_F(Window, StartsHiddenFramelessTranslucentTitledCentred) {
  const json hidden = probe_.window();
  EXPECT_EQ(hidden.value("visible", true), false);
  // xdotool search exits with 1 when it matches no window, so status 1 shows that nothing titled
  // "Mirel Status" was on screen yet.
  EXPECT_EQ(desktop_.run({"xdotool", "search", "--onlyvisible", "--name", "^Mirel Status$"}).status,
            1)
      << "a window was on screen before the page asked for it";
  EXPECT_EQ(probe_.ask("is_visible"), false);

  const unsigned long xid = show();
  const XGeometry g = geometry(desktop_, xid);
  EXPECT_EQ(g.depth, 32) << "no RGBA visual";
  EXPECT_EQ(g.width, 1340);
  EXPECT_EQ(g.height, 560);
  // The window is centred on the 1600 × 900 screen: (1600 − 1340) / 2 = 130 and (900 − 560) / 2 =
  // 170. The WindowDrag tests start from this same (130, 170).
  EXPECT_EQ(g.x, (1600 - 1340) / 2);
  EXPECT_EQ(g.y, (900 - 560) / 2);
  EXPECT_TRUE(contains(xprop(desktop_, xid, "WM_NAME"), "\"Mirel Status\""));
  // Motif hints: flags with the decorations bit, and no decorations.
  EXPECT_TRUE(contains(xprop(desktop_, xid, "_MOTIF_WM_HINTS"), "= 0x2, 0x0, 0x0"))
      << xprop(desktop_, xid, "_MOTIF_WM_HINTS");
  EXPECT_TRUE(contains(xprop(desktop_, xid, "_NET_WM_ICON"), "Icon (16 x 16)"));
  EXPECT_TRUE(contains(xprop(desktop_, xid, "WM_NORMAL_HINTS"), "minimum size: 520 by 240"));
  // The window manager holds it to the minimum.
  desktop_.run({"xdotool", "windowsize", std::to_string(xid), "100", "100"});
  // The resize asks for 100 × 100, and the window manager clamps the window to the 520 × 240
  // minimum from WM_NORMAL_HINTS.
  EXPECT_TRUE(eventually([&] {
    const XGeometry now = geometry(desktop_, xid);
    return now.width == 520 && now.height == 240;
  })) << geometry(desktop_, xid).width
      << "x" << geometry(desktop_, xid).height;
  // Waits for two animation frames so the page has drawn at the clamped size before the screenshot
  // is taken.
  probe_.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  desktop_.screenshot((artifact_dir() / "window-minimum.png").string());
}

TEST_F(Window, ShowHideFocusAndStatesSeenFromOutside) {
  const unsigned long xid = show();
  EXPECT_TRUE(eventually([&] {
    return contains(desktop_.run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out, hex(xid));
  }));
  EXPECT_TRUE(eventually([&] { return probe_.ask("is_focused") == true; }));

  probe_.ask("keep_above", {{"on", true}});
  probe_.ask("skip_taskbar", {{"skip", true}});
  probe_.ask("all_workspaces", {{"on", true}});
  EXPECT_TRUE(eventually([&] {
    const std::string state = net_wm_state(xid);
    return contains(state, "_NET_WM_STATE_ABOVE") &&
           contains(state, "_NET_WM_STATE_SKIP_TASKBAR") &&
           contains(state, "_NET_WM_STATE_SKIP_PAGER") && on_every_desktop(xid);
  })) << net_wm_state(xid)
      << xprop(desktop_, xid, "_NET_WM_DESKTOP");
  EXPECT_TRUE(eventually([&] {
    const json report = probe_.window();
    return report.value("keep_above", false) && report.value("skip_taskbar", false);
  })) << probe_.window();

  probe_.ask("keep_above", {{"on", false}});
  probe_.ask("all_workspaces", {{"on", false}});
  EXPECT_TRUE(eventually([&] {
    const std::string state = net_wm_state(xid);
    return !contains(state, "_NET_WM_STATE_ABOVE") && !on_every_desktop(xid);
  })) << net_wm_state(xid);

  probe_.ask("position", {{"x", 60}, {"y", 40}});
  EXPECT_TRUE(eventually([&] { return geometry(desktop_, xid).x == 60; }));
  probe_.ask("hide");
  EXPECT_TRUE(eventually([&] { return !geometry(desktop_, xid).mapped; }));
  EXPECT_EQ(probe_.ask("is_visible"), false);
  probe_.ask("show");
  EXPECT_TRUE(eventually([&] { return geometry(desktop_, xid).mapped; }));
  const XGeometry back = geometry(desktop_, xid);
  // Hiding and showing again must keep the place that was set before the hide, (60, 40).
  EXPECT_EQ(back.x, 60) << "shown again somewhere else";
  EXPECT_EQ(back.y, 40);

  desktop_.run({"xdotool", "windowminimize", std::to_string(xid)});
  // The window is minimised from outside through xdotool. WM_STATE then reads Iconic, and
  // "unminimize" brings it back to Normal.
  EXPECT_TRUE(eventually([&] { return contains(xprop(desktop_, xid, "WM_STATE"), "Iconic"); }));
  probe_.ask("unminimize");
  EXPECT_TRUE(eventually([&] { return contains(xprop(desktop_, xid, "WM_STATE"), "Normal"); }));
}

TEST_F(Window, SizesAndPositionsInPhysicalPixels) {
  const unsigned long xid = show();
  probe_.ask("size_physical", {{"width", 800}, {"height", 400}});
  probe_.ask("position", {{"x", 100}, {"y", 50}});
  EXPECT_TRUE(eventually([&] {
    const XGeometry g = geometry(desktop_, xid);
    return g.x == 100 && g.y == 50 && g.width == 800 && g.height == 400;
  }));
  EXPECT_EQ(probe_.ask("outer_position"), json({{"x", 100}, {"y", 50}}));
  EXPECT_EQ(probe_.ask("outer_size"), json({{"width", 800}, {"height", 400}}));
  probe_.ask("center");
  EXPECT_TRUE(eventually([&] {
    const XGeometry g = geometry(desktop_, xid);
    // Centring the 800 × 400 window on 1600 × 900 gives ((1600 − 800) / 2, (900 − 400) / 2) =
    // (400, 250).
    return g.x == 400 && g.y == 250;
  }));
  probe_.ask("size_logical", {{"width", 700.4}, {"height", 300}});
  EXPECT_TRUE(eventually([&] {
    // A logical width of 700.4 at scale 1 comes back as a whole 700 pixels.
    return probe_.ask("outer_size") == json({{"width", 700}, {"height", 300}});
  }));
  EXPECT_EQ(probe_.ask("monitors"), json::parse(R"([{"x":0,"y":0,"width":1600,"height":900}])"));
}

// A restored place is where the user left the window. Set as the program's choice,
// openbox pushed a partly off-screen window fully on-screen: (-200, -100) opened at (0, 0).
struct UserPlace {
  std::string name;
  int x, y;
};

// GoogleTest prints a parameter through this overload; only the case's name is shown.
void PrintTo(const UserPlace& c, std::ostream* out) { *out << c.name; }

class RestoredPlace : public Window, public ::testing::WithParamInterface<UserPlace> {};

// The window is 800 × 400, so a tenth of it is 80 × 40. At (−200, −100) the part left on screen is
// 600 × 300; at (1400, 700) it is 200 × 200 of the 1600 × 900 screen. Both stay within what
// openbox keeps on screen.
TEST_P(RestoredPlace, IsKeptByTheWindowManagerEvenPartlyOffScreen) {
  const UserPlace& place = GetParam();
  // As the program restores a window: size and place first, then shown.
  probe_.ask("size_physical", {{"width", 800}, {"height", 400}});
  probe_.ask("position", {{"x", place.x}, {"y", place.y}});
  const unsigned long xid = show();
  // The place must reach X as user specified, which is the hint that makes the window manager keep
  // the place instead of moving the window fully on screen.
  EXPECT_TRUE(contains(xprop(desktop_, xid, "WM_NORMAL_HINTS"), "user specified location"))
      << xprop(desktop_, xid, "WM_NORMAL_HINTS");
  EXPECT_TRUE(eventually([&] {
    const XGeometry g = geometry(desktop_, xid);
    return g.x == place.x && g.y == place.y && g.width == 800 && g.height == 400;
  })) << geometry(desktop_, xid).x
      << "," << geometry(desktop_, xid).y;
  EXPECT_EQ(probe_.ask("outer_position"), json({{"x", place.x}, {"y", place.y}}));
}

// Openbox itself keeps a tenth of any window on the screen (80 × 40 pixels here), so
// the places lie within that and beyond the screen's edges.
INSTANTIATE_TEST_SUITE_P(Places, RestoredPlace,
                         ::testing::Values(UserPlace{"PartlyOffTopLeft", -200, -100},
                                           UserPlace{"PartlyOffBottomRight", 1400, 700}),
                         [](const auto& info) { return info.param.name; });

// Calling center after an explicit position makes the place the program's choice again, so the
// user-specified location hint must be gone.
TEST_F(Window, CentringIsTheProgramsChoiceAgain) {
  probe_.ask("position", {{"x", -200}, {"y", -100}});
  probe_.ask("center");
  const unsigned long xid = show();
  EXPECT_FALSE(contains(xprop(desktop_, xid, "WM_NORMAL_HINTS"), "user specified location"))
      << xprop(desktop_, xid, "WM_NORMAL_HINTS");
}

TEST(WindowScaled, LogicalPixelsTimesTheScaleAreTheWindowsPixels) {
  Desktop desktop;
  // Under GDK_SCALE=2, a logical 600 × 300 becomes 1200 × 600 window pixels, while the position
  // (200, 100) is expected unscaled. ASSERT stops the test if no xid is found, because every later
  // check needs it.
  ProbeSession probe(desktop, {"GDK_SCALE=2"});
  probe.ask("size_logical", {{"width", 600}, {"height", 300}});
  probe.ask("position", {{"x", 200}, {"y", 100}});
  probe.ask("show");
  unsigned long xid = 0;
  ASSERT_TRUE(eventually([&] {
    xid = probe.window().value("xid", 0ul);
    return xid != 0 && geometry(desktop, xid).mapped;
  }));
  EXPECT_TRUE(eventually([&] {
    const XGeometry g = geometry(desktop, xid);
    return g.width == 1200 && g.height == 600 && g.x == 200 && g.y == 100;
  }));
  EXPECT_EQ(probe.ask("outer_size"), json({{"width", 1200}, {"height", 600}}));
  EXPECT_EQ(probe.ask("outer_position"), json({{"x", 200}, {"y", 100}}));
  EXPECT_EQ(probe.ask("monitors"), json::parse(R"([{"x":0,"y":0,"width":1600,"height":900}])"));
}

TEST_F(Window, ReportsMovesResizesFocusAndCloseRequests) {
  const unsigned long xid = show();
  const std::string id = std::to_string(xid);
  // The first focus event has to arrive before the move and resize events are awaited.
  ASSERT_TRUE(probe_.wait_for_event({{"type", "window"}, {"kind", "Focused"}, {"focused", true}}));
  (void)probe_.events();

  desktop_.run({"xdotool", "windowmove", id, "210", "120"});
  EXPECT_TRUE(probe_.wait_for_event({{"type", "window"}, {"kind", "Moved"}}));
  desktop_.run({"xdotool", "windowsize", id, "900", "500"});
  EXPECT_TRUE(probe_.wait_for_event({{"type", "window"}, {"kind", "Resized"}}));

  probe_.ask("hide");
  EXPECT_TRUE(probe_.wait_for_event({{"type", "window"}, {"kind", "Focused"}, {"focused", false}}));
  (void)show();
  EXPECT_TRUE(probe_.wait_for_event({{"type", "window"}, {"kind", "Focused"}, {"focused", true}}));

  probe_.ask("prevent_close", {{"prevent", true}});
  // wmctrl -c asks the window manager to close the window. With close prevented, only a
  // CloseRequested event must follow and the window must stay visible.
  desktop_.run({"wmctrl", "-i", "-c", hex(xid)});
  EXPECT_TRUE(probe_.wait_for_event({{"type", "window"}, {"kind", "CloseRequested"}}));
  EXPECT_EQ(probe_.ask("is_visible"), true) << "a prevented close closed the window";

  probe_.ask("prevent_close", {{"prevent", false}});
  desktop_.run({"wmctrl", "-i", "-c", hex(xid)});
  // Without prevention, the same close request must end the probe process with status 0 within
  // kPatience.
  EXPECT_EQ(probe_.process().wait(kPatience), 0) << "closing the window ends the run with 0";
}

// Presses on the page: drag regions move the window and a double press maximises it; the
// grip resizes it; children of drag regions keep their clicks.
class WindowDrag : public Window {
 protected:
  // The two presses of a double press may be sent far apart on a busy machine; every
  // other test here presses once.
  WindowDrag() : Window({.double_click_ms = 3000}) {}

  // The wrapper is installed only after show(), so the log covers presses made from here on.
  // "downs" counts the page's mousedown events for drags that send no request.
  void SetUp() override {
    xid_ = show();
    // Every bridge message of the page is noted when sent and again when answered, which
    // tells the test when the window manager has been asked to start a drag.
    probe_.eval(R"(
      window.posted = []; window.answered = []; window.downs = 0;
      window.addEventListener("mousedown", () => { window.downs += 1; });
      const channel = window.webkit.messageHandlers.mirelNative;
      const post = channel.postMessage.bind(channel);
      channel.postMessage = (message) => {
        const kind = JSON.parse(message).kind;
        window.posted.push(kind);
        return post(message).then((reply) => { window.answered.push(kind); return reply; });
      };)");
  }

  /// The middle of the page element `selector` on the screen.
  std::pair<int, int> middle_of(const std::string& selector) {
    // Page coordinates are added to the window's outer corner. For example, a window at (130, 170)
    // and an element centred at (50.7, 20.2) give (180, 190), truncated. This holds only while the
    // page starts at the window's corner.
    const json box =
        probe_.eval("const r = document.querySelector('" + selector +
                    "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]");
    const XGeometry g = geometry(desktop_, xid_);
    return {g.x + static_cast<int>(box[0].get<double>()),
            g.y + static_cast<int>(box[1].get<double>())};
  }

  /// Presses at `from`, waits until the page's request was answered (or the press was
  /// seen, when `request` is empty), then drags by (dx, dy) and lets go.
  void drag(std::pair<int, int> from, int dx, int dy, const std::string& request) {
    desktop_.run({"xdotool", "mousemove", std::to_string(from.first), std::to_string(from.second),
                  "mousedown", "1"});
    // The motion must not begin before the window manager has been asked to move or resize. With
    // no request to wait for, the test waits until the page has seen the press.
    if (request.empty()) {
      EXPECT_TRUE(eventually([&] { return probe_.eval("return window.downs") == 1; }));
    } else {
      EXPECT_TRUE(eventually([&] {
        return probe_.eval("return window.answered.includes('" + request + "')") == true;
      }));
    }
    // Moves in four steps of a quarter each, using integer division: dx = 100 gives 25, 50, 75 and
    // 100 pixels from the press.
    for (int step = 1; step <= 4; ++step) {
      desktop_.run({"xdotool", "mousemove", std::to_string(from.first + dx * step / 4),
                    std::to_string(from.second + dy * step / 4)});
    }
    desktop_.run({"xdotool", "mouseup", "1"});
  }

  unsigned long xid_ = 0;
};

TEST_F(WindowDrag, ChildrenOfDragRegionsKeepTheirPresses) {
  drag(middle_of("#views [data-view=urgent]"), 120, 60, "");
  // A press on a child of a drag region posts no bridge message, and the window stays at the
  // centred (130, 170).
  EXPECT_EQ(probe_.eval("return window.posted"), json::array());
  EXPECT_EQ(probe_.ask("outer_position"), json({{"x", 130}, {"y", 170}}));
}

TEST_F(WindowDrag, DragRegionsMoveTheWindow) {
  // Dragging by (100, 80) from the centred (130, 170) should leave the window at (230, 250).
  drag(middle_of("#brand span"), 100, 80, "startDrag");
  EXPECT_TRUE(eventually([&] {
    return probe_.ask("outer_position") == json({{"x", 230}, {"y", 250}});
  })) << probe_.ask("outer_position");
}

TEST_F(WindowDrag, DoublePressTogglesMaximising) {
  const auto double_press = [&](std::pair<int, int> at) {
    // Sends two clicks 60 ms apart, well inside the 3000 ms double-click interval that this
    // fixture sets.
    desktop_.run({"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second),
                  "click", "--repeat", "2", "--delay", "60", "1"});
  };
  double_press(middle_of("footer .spacer"));
  EXPECT_TRUE(eventually([&] { return probe_.window().value("maximized", false); }));
  // Maximised, the window spans the screen's 1600-pixel width; a second double press restores the
  // original 1340.
  EXPECT_TRUE(eventually([&] { return geometry(desktop_, xid_).width == 1600; }));
  double_press(middle_of("footer .spacer"));
  EXPECT_TRUE(eventually([&] { return !probe_.window().value("maximized", true); }));
  EXPECT_TRUE(eventually([&] { return geometry(desktop_, xid_).width == 1340; }));
}

TEST_F(WindowDrag, TheGripResizesTheWindow) {
  // The grip grows the window from 1340 × 560 to 1440 × 610 and leaves its corner where it was.
  drag(middle_of("#resize"), 100, 50, "startResize");
  EXPECT_TRUE(eventually([&] {
    return probe_.ask("outer_size") == json({{"width", 1440}, {"height", 610}});
  })) << probe_.ask("outer_size");
  EXPECT_EQ(probe_.ask("outer_position"), json({{"x", 130}, {"y", 170}}));
}

TEST(WindowMonitors, EveryMonitorInTheSystemsOrder) {
  Desktop desktop({.two_monitors = true});
  ProbeSession probe(desktop);
  // With two monitors, the probe must report them in this order, with the second placed right of
  // the first at x = 1024.
  EXPECT_EQ(probe.ask("monitors"), json::parse(R"([{"x":0,"y":0,"width":1024,"height":768},
                                                  {"x":1024,"y":0,"width":800,"height":600}])"));
}

TEST(WindowRun, ExitStatusAndSetupErrorEndTheRun) {
  Desktop desktop;
  {
    // The block ends the first session before the second process is started on the same desktop.
    ProbeSession probe(desktop);
    probe.exit_soon(3);
    EXPECT_EQ(probe.process().wait(kPatience), 3);
  }
  Process failing =
      Process::start({MIREL_SHELL_PROBE}, desktop.environment({"PROBE_SETUP_ERROR=no tray today"}),
                     desktop.log("failing"));
  // A setup error in the environment must end the run with status 70 and write "shell error: "
  // followed by the message to the process's log.
  EXPECT_EQ(failing.wait(kPatience), 70);
  EXPECT_TRUE(
      contains(mirel::testing::read_file(desktop.log("failing")), "shell error: no tray today"));
}

}  // namespace
}  // namespace mirel::shell_testing
