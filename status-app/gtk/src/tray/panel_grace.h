#pragma once
// How long the tray icon stays a StatusNotifierItem after the panel has gone: its
// watcher has left the bus, or reports no host any more. A panel that restarts comes back within
// it, and the icon goes on as the same item without flickering through the X11 tray; a panel that
// was closed or swapped for one without StatusNotifierItems has the icon move to the X11 system
// tray after it.
#include <chrono>

namespace mirel::app::gtk {

inline constexpr std::chrono::milliseconds kPanelGoneGrace{5000};

}  // namespace mirel::app::gtk
