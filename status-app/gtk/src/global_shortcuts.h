#pragma once
// The shell's global shortcut: through the desktop portal in a Wayland session when the
// desktop offers it, else (or when the portal refuses) as an X11 key grab.
#include <functional>
#include <string>

#include "mirel/app/shell.h"
#include "portal_shortcuts.h"
#include "shortcuts.h"

namespace mirel::app::gtk {

class GlobalShortcuts {
 public:
  /// Registers `shortcut`; `handler` runs on the event-loop thread. An error names why
  /// each way that was tried failed.
  ShellResult add(const Shortcut& shortcut, std::function<void(ShortcutState)> handler);
  void release_all();
  /// What a desktop that asks the user shows for the shortcut.
  void set_description(std::string description) { portal_.set_description(std::move(description)); }

 private:
  PortalShortcuts portal_;
  ShortcutGrabs grabs_;
};

}  // namespace mirel::app::gtk
