#pragma once
// Pushing the shared snapshot to the page.
#include "mirel/app/app.h"

namespace mirel::app {

/// Emits "mirel:snapshot" with a copy of the snapshot taken under its lock, in the
/// same compact form as snapshot.json, replacing one the page has not taken yet;
/// failures are dropped.
void publish_snapshot(App& app);

}  // namespace mirel::app
