#include "shortcut/global_shortcuts.h"

#include <utility>

namespace mirel::app::gtk {

void GlobalShortcuts::add(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                          std::function<void(ShortcutOutcome)> done) {
  if (!wayland_session()) {
    auto grabbed = grabs_.grab(shortcut, std::move(handler));
    return done(grabbed ? ShortcutOutcome::bound() : ShortcutOutcome::failed(grabbed.error()));
  }
  // The portal holds one shortcut: asked for another without letting go first, it gives
  // up the earlier one (whose grabs stay until release_all, as several grabs may).
  if (std::optional<Registration> earlier = std::exchange(registration_, std::nullopt)) {
    portal_.release_all();
    if (!earlier->told) earlier->done(ShortcutOutcome::withdrawn());
  }
  registration_.emplace(Registration{shortcut, handler, std::move(done)});
  portal_.bind(
      shortcut, std::move(handler), [this](ShortcutOutcome told) { on_portal(std::move(told)); },
      patience_);
}

void GlobalShortcuts::on_portal(ShortcutOutcome outcome) {
  if (!registration_) return;  // let go of meanwhile
  Registration& registration = *registration_;
  using Kind = ShortcutOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Bound:
    case Kind::Declined:
      // The portal has it, or its user said no: then no grab of the same keys either.
      if (std::exchange(registration.grabbed, false)) grabs_.release_all();
      break;
    case Kind::Failed:
      // An X11 grab still serves keys pressed in XWayland windows.
      if (!registration.grabbed) {
        auto grabbed = grabs_.grab(registration.shortcut, registration.handler);
        registration.grabbed = static_cast<bool>(grabbed);
        if (!grabbed) outcome.why += "; " + grabbed.error();
      }
      if (registration.grabbed) outcome = ShortcutOutcome::bound();
      break;
    case Kind::Withdrawn:
      break;
  }
  registration.told = true;
  // Copied, and told last: whoever hears it may let go of the shortcut.
  const auto done = registration.done;
  done(std::move(outcome));
}

void GlobalShortcuts::release_all() {
  std::optional<Registration> registration = std::exchange(registration_, std::nullopt);
  portal_.release_all();
  grabs_.release_all();
  if (registration && !registration->told) registration->done(ShortcutOutcome::withdrawn());
}

}  // namespace mirel::app::gtk
