#pragma once
// Placing the dashboard window, following its moves and saving where it is.
#include "mirel/app/app.h"
#include "mirel/app/shell.h"

namespace mirel::app {

/// Restores the saved rectangle when it overlaps a monitor enough, else gives the
/// window the configured logical size and centres it. Never fails.
void place_main_window(App& app, double width, double height);

/// Records moves and resizes of the visible window, handles a close request
/// (close_to_tray hides instead) and reports focus changes to the page.
[[nodiscard]] CloseAction handle_window_event(App& app, const WindowEvent& event);

/// Writes the window-state file when a move or resize was recorded since the last
/// save; a failed write is reported once and not retried.
void save_window_state(App& app);

}  // namespace mirel::app
