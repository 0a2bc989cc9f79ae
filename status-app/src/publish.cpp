#include "mirel/app/publish.h"

#include "mirel/snapshot.h"

namespace mirel::app {

void publish_snapshot(App& app) {
  // Serialising and delivering run after the lock is released, so the page never
  // holds up the worker or the tooltip; the value is shared, not copied, and a writer
  // meanwhile works on a copy of its own. Each payload is the whole state, so a newer one
  // replaces any the page has not taken yet: a slow page gets fewer, never a backlog.
  const auto shared = app.state.snapshot.share();
  (void)app.shell.emit_latest("mirel:snapshot", snapshot_to_json(*shared));
}

}  // namespace mirel::app
