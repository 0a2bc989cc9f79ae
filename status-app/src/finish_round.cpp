/*
 * Ends a refresh round: its status, or the standing config error, goes into the snapshot with the
 * next due time; the snapshot is cached when a cache path is set, then published and shown in the
 * tooltip.
 */
#include "mirel/app/publish.h"
#include "mirel/app/round.h"
#include "mirel/app/tray.h"
#include "mirel/store.h"

namespace mirel::app {

std::int64_t finish_round(App& app, std::optional<std::string> round_status,
                          std::int64_t delay_secs, bool all_ok) {
  // A configuration file that still fails to load stays in sight after the round.
  if (!round_status) round_status = app.state.config_error.copy();
  {
    const auto snapshot = app.state.snapshot.lock();
    snapshot->refreshing = false;
    snapshot->error = std::move(round_status);
    if (all_ok) snapshot->last_full_refresh_at = app.now();
    // The same delay is returned, so the poll loop schedules its next round at this time too.
    snapshot->next_refresh_at = later_by(app.now(), delay_secs);
    if (app.state.cache_path) {
      if (auto saved = save_snapshot(*app.state.cache_path, *snapshot); !saved) {
        app.report("could not save cache: " + store_error_message(saved.error()));
      }
    }
  }
  publish_snapshot(app);
  update_tray_tooltip(app);
  return delay_secs;
}

}  // namespace mirel::app
