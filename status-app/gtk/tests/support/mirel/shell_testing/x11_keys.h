#pragma once
// Keys on the test's X server as another program sees them: a client of the test's own
// grabs them, and so finds out whether someone else holds them.
#include <X11/Xlib.h>

#include "mirel/shell_testing/desktop.h"

namespace mirel::shell_testing {

/// Grabs `key` with `modifiers` (ControlMask | ShiftMask, say) from a client of the test's
/// own; false when another client holds it already. The grab stays until the desktop's end.
inline bool another_client_grabs(Desktop& desktop, KeySym key, unsigned modifiers) {
  static bool refused = false;  // Xlib's error handler takes no context of its own
  refused = false;
  Display* other = desktop.x11();
  XSync(other, False);
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    refused = refused || error->error_code == BadAccess;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, key), modifiers, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(previous);
  return !refused;
}

/// The same with Ctrl and Shift.
inline bool another_client_grabs_ctrl_shift(Desktop& desktop, KeySym key) {
  return another_client_grabs(desktop, key, ControlMask | ShiftMask);
}

}  // namespace mirel::shell_testing
