#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mirel/app/tray.h"
#include "mirel/sync.h"

namespace mirel::app {
namespace {

// "%H:%M" of the instant in the computer's time zone as it is now, with that date's offset.
std::string local_hour_minute(Time t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const auto clock_secs = static_cast<time_t>(secs);
  // localtime_r keeps the zone it first found for the life of the process; tzset looks
  // again: at TZ, and without TZ at /etc/localtime, which glibc reads anew only when the
  // file changed (a stat per call, no more). So a change of the system's zone shows at
  // the next update of the tooltip rather than after a restart.
  tzset();
  tm local{};
  if (localtime_r(&clock_secs, &local) == nullptr) return "--:--";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

std::string tooltip_text(const Snapshot& snapshot, Time now) {
  const bool all_fetched =
      std::all_of(snapshot.repos.begin(), snapshot.repos.end(),
                  [](const RepoEntry& entry) { return entry.fetched_at.has_value(); });
  if (snapshot.repos.empty() || !all_fetched) return "Mirel Status \u2014 no data yet";
  const auto oldest = std::min_element(
      snapshot.repos.begin(), snapshot.repos.end(),
      [](const RepoEntry& a, const RepoEntry& b) { return *a.fetched_at < *b.fetched_at; });
  const std::string time = local_hour_minute(*oldest->fetched_at);
  if (snapshot_is_stale(snapshot, now)) return "Mirel Status \u2014 STALE (data from " + time + ")";
  return "Mirel Status \u2014 updated " + time;
}

void update_tray_tooltip(App& app) {
  std::string text;
  {
    const auto snapshot = app.state.snapshot.lock();
    text = tooltip_text(*snapshot, app.now());
  }
  (void)app.shell.set_tray_tooltip(MAIN_WINDOW, text);
}

}  // namespace mirel::app
