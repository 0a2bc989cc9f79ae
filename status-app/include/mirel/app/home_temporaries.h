#pragma once
// The temporaries the program's own files leave in the home folder.

namespace mirel::app {

/// Removes the abandoned temporaries of the configuration and window-state files from
/// the home folder, and nothing else of it. The home folder may hold many thousands of
/// entries, so this runs once per start, off the window's thread, and the saves of
/// the window-state file sweep nothing.
void remove_stale_home_temporaries();

}  // namespace mirel::app
