#include "global_shortcuts.h"

namespace mirel::app::gtk {

ShellResult GlobalShortcuts::add(const Shortcut& shortcut,
                                 std::function<void(ShortcutState)> handler) {
  if (!wayland_session()) return grabs_.grab(shortcut, std::move(handler));
  auto bound = portal_.bind(shortcut, handler);
  if (bound) return bound;
  // An X11 grab still serves keys pressed in XWayland windows.
  auto grabbed = grabs_.grab(shortcut, std::move(handler));
  if (grabbed) return grabbed;
  return fail(bound.error() + "; " + grabbed.error());
}

void GlobalShortcuts::release_all() {
  portal_.release_all();
  grabs_.release_all();
}

}  // namespace mirel::app::gtk
