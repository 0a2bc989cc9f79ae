// The global shortcut as an X11 key grab.
#include <gtest/gtest.h>

#include "probe_session.h"

// After the test headers: Xlib's macros (None, Bool) would break them.
#include <X11/keysym.h>

namespace mirel::shell_testing {
namespace {

const json kCtrlShiftG = {{"ctrl", true}, {"shift", true}, {"key", "G"}};

TEST(Shortcut, PressingItCallsTheHandler) {
  Desktop desktop;
  ProbeSession probe(desktop);
  probe.ask("shortcut", kCtrlShiftG);
  desktop.run({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_TRUE(probe.wait_for_event({{"type", "shortcut"}, {"state", "Pressed"}}));

  // Let go, it can be taken again, also by this program.
  probe.ask("unregister_shortcuts");
  probe.ask("shortcut", kCtrlShiftG);
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("error", ""),
            "<Ctrl><Shift>g is registered already");
}

TEST(Shortcut, AKeyHeldByAnotherProgramFailsClearly) {
  Desktop desktop;
  // Another client holds Ctrl+Shift+G first.
  Display* other = desktop.x11();
  XGrabKey(other, XKeysymToKeycode(other, XK_g), ControlMask | ShiftMask, DefaultRootWindow(other),
           False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  ProbeSession probe(desktop);
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("error", ""),
            "<Ctrl><Shift>g is held by another program");
  // Saying so is the caller's job, in its own one line: the grab itself writes nothing.
  EXPECT_EQ(mirel::testing::read_file(desktop.log("probe")).find("Binding"), std::string::npos)
      << mirel::testing::read_file(desktop.log("probe"));
  EXPECT_EQ(probe.shell("shortcut", {{"ctrl", true}, {"key", "NoSuchKey"}}).value("error", ""),
            "unknown key NoSuchKey");
  EXPECT_EQ(probe.shell("shortcut", {{"ctrl", true}, {"key", ""}}).value("error", ""),
            "a shortcut needs a key besides its modifiers");
  // A free combination still works.
  probe.ask("shortcut", {{"ctrl", true}, {"alt", true}, {"key", "F5"}});
}

}  // namespace
}  // namespace mirel::shell_testing
