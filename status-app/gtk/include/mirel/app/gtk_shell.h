#pragma once
// The shell on GTK 3 and WebKitGTK: the window, the page, the X11 tray icon and the
// X11 global shortcut of the tray program on Linux desktops.
#include <memory>

#include "mirel/app/shell.h"

namespace mirel::app {

/// A shell for this process; run() opens the display given by the environment.
[[nodiscard]] std::unique_ptr<Shell> make_gtk_shell();

}  // namespace mirel::app
