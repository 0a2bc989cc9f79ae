/*
 * Clears stale temporaries of the configuration and window-state files from the home folder; does
 * nothing without one.
 */
#include "mirel/app/home_temporaries.h"

#include <string>

#include "mirel/app/window_state.h"
#include "mirel/config.h"
#include "mirel/paths.h"
#include "mirel/store.h"

namespace mirel::app {

void remove_stale_home_temporaries() {
  const auto home = home_dir();
  if (!home) return;
  remove_stale_temporaries(
      *home, TemporaryTargets{{std::string(CONFIG_FILE_NAME), std::string(STATE_FILE_NAME)}, {}});
}

}  // namespace mirel::app
