#pragma once
// Global shortcuts as X11 key grabs on the root window (libkeybinder).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

class KeyGrabShortcuts {
 public:
  KeyGrabShortcuts() = default;
  KeyGrabShortcuts(const KeyGrabShortcuts&) = delete;
  KeyGrabShortcuts& operator=(const KeyGrabShortcuts&) = delete;
  ~KeyGrabShortcuts() { release_all(); }

  /// Grabs `shortcut`; `handler` runs on the event-loop thread at every press.
  ShellResult grab(const Shortcut& shortcut, std::function<void(ShortcutState)> handler);
  /// Lets go of every grab made here.
  void release_all();

 private:
  std::vector<std::string> grabbed_;  // accelerator texts
};

}  // namespace mirel::app::gtk
