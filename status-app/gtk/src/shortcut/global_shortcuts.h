#pragma once
// The shell's global shortcut: through the desktop portal in a Wayland session when the
// desktop offers it, else (or while the portal cannot give it) as an X11 key grab.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "mirel/app/shell.h"
#include "shortcut/key_grab_shortcuts.h"
#include "shortcut/portal_shortcuts.h"

namespace mirel::app::gtk {

/// Event-loop thread only.
class GlobalShortcuts {
 public:
  GlobalShortcuts() = default;
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;
  /// A registration still waiting is withdrawn while its grabs can still be asked.
  ~GlobalShortcuts() { release_all(); }

  /// Registers `shortcut` without waiting for the desktop; `done` runs with the outcome,
  /// which names why each way that was tried failed, and again whenever the portal's
  /// registration is made anew by itself. `handler` runs on the event-loop thread.
  void add(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
           std::function<void(ShortcutOutcome)> done);
  /// Lets go of every shortcut; one still waiting for the desktop is withdrawn, and told
  /// so at once.
  void release_all();
  /// What a desktop that asks the user shows for the shortcut.
  void set_description(std::string description) { portal_.set_description(std::move(description)); }
#ifdef MIREL_SHELL_CONTROL
  /// How long a registration waits for the desktop portal (tests of late answers).
  void set_patience(std::chrono::milliseconds patience) { patience_ = patience; }
#endif

 private:
  // A shortcut asked of the portal, from add() until release_all().
  struct Registration {
    Shortcut shortcut;
    std::function<void(ShortcutState)> handler;
    std::function<void(ShortcutOutcome)> done;
    bool grabbed = false;  // the X11 grab stands in while the portal cannot give it
    bool told = false;
  };

  void on_portal(ShortcutOutcome outcome);

  std::optional<Registration> registration_;
  std::chrono::milliseconds patience_ = kPortalPatience;
  PortalShortcuts portal_;
  KeyGrabShortcuts grabs_;
};

}  // namespace mirel::app::gtk
