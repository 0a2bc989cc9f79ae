#pragma once
// The program's icons in an X11 system tray, as the X server has them. Include it after
// everything else: Xlib's macros (None, Success) clash with names in other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <vector>

namespace mirel::shell_testing {

/// The XEmbed clients of process `pid` that a tray host has taken in, read from the X
/// server: windows with XEmbed information whose parent is no longer the root window.
inline int embedded_icons(Display* x11, pid_t pid) {
  static bool failed = false;  // Xlib's error handler takes no context of its own
  XSync(x11, False);
  // A window may go while the tree is walked.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    failed = true;
    return 0;
  });
  const Atom xembed = XInternAtom(x11, "_XEMBED_INFO", False);
  const Atom wm_pid = XInternAtom(x11, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(x11);
  auto pid_of = [&](Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long found = -1;
    if (XGetWindowProperty(x11, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
      found = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return found;
  };
  auto has_xembed = [&](Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(x11, window, xembed, 0, 2, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     type != None;
    if (data != nullptr) XFree(data);
    return has;
  };
  int icons = 0;
  std::vector<Window> pending{root};
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    Window window_root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    failed = false;
    if (XQueryTree(x11, window, &window_root, &parent, &children, &count) == 0 || failed) continue;
    for (unsigned int i = 0; i < count; ++i) pending.push_back(children[i]);
    if (children != nullptr) XFree(children);
    if (window != root && parent != root && has_xembed(window) && pid_of(window) == pid) ++icons;
  }
  XSetErrorHandler(previous);
  return icons;
}

}  // namespace mirel::shell_testing
