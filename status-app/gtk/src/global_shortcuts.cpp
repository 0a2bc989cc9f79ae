#include "global_shortcuts.h"

namespace mirel::app::gtk {

void GlobalShortcuts::add(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                          std::function<void(ShellResult)> done) {
  if (!wayland_session()) return done(grabs_.grab(shortcut, std::move(handler)));
  portal_.bind(shortcut, handler,
               [this, shortcut, handler, done = std::move(done),
                generation = generation_](ShellResult bound) {
                 // Let go of meanwhile: no grab in its place.
                 if (bound || generation != generation_) return done(std::move(bound));
                 // An X11 grab still serves keys pressed in XWayland windows.
                 auto grabbed = grabs_.grab(shortcut, handler);
                 if (grabbed) return done(std::move(grabbed));
                 done(fail(bound.error() + "; " + grabbed.error()));
               });
}

void GlobalShortcuts::release_all() {
  ++generation_;
  portal_.release_all();
  grabs_.release_all();
}

}  // namespace mirel::app::gtk
