#include "mirel/app/publish.h"

#include "mirel/snapshot.h"

namespace mirel::app {

void publish_snapshot(App& app) {
  // Serialising and delivering run after the lock is released, so the page never
  // holds up the worker or the tooltip.
  const Snapshot copy = app.state.snapshot.copy();
  (void)app.shell.emit("mirel:snapshot", snapshot_to_json(copy));
}

}  // namespace mirel::app
