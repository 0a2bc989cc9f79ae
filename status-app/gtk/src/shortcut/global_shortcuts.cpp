#include "shortcut/global_shortcuts.h"

namespace mirel::app::gtk {

void GlobalShortcuts::add(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                          std::function<void(ShortcutOutcome)> done) {
  if (!wayland_session()) {
    auto grabbed = grabs_.grab(shortcut, std::move(handler));
    return done(grabbed ? ShortcutOutcome::bound() : ShortcutOutcome::failed(grabbed.error()));
  }
  portal_.bind(shortcut, handler,
               [this, shortcut, handler, done = std::move(done)](ShortcutOutcome bound) {
                 // Bound, or let go of meanwhile (then no grab in its place).
                 using Kind = ShortcutOutcome::Kind;
                 if (bound.kind == Kind::Bound || bound.kind == Kind::Withdrawn) {
                   return done(std::move(bound));
                 }
                 // An X11 grab still serves keys pressed in XWayland windows.
                 auto grabbed = grabs_.grab(shortcut, handler);
                 if (grabbed) return done(ShortcutOutcome::bound());
                 bound.why += "; " + grabbed.error();
                 done(std::move(bound));
               });
}

void GlobalShortcuts::release_all() {
  portal_.release_all();
  grabs_.release_all();
}

}  // namespace mirel::app::gtk
