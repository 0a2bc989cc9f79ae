#pragma once
// Keeping a snapshot's repository list in step with the configuration.
#include <string>
#include <vector>

#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel {

/// Rebuilds `snapshot.repos` to hold one entry per configured slug, in configured
/// order; existing entries (matched ignoring ASCII case) are moved over whole.
void sync_repos(Snapshot& snapshot, const std::vector<std::string>& configured);

/// True when the snapshot has no entries, an entry never fetched, or an entry
/// older than stale_after_secs whole seconds.
[[nodiscard]] bool snapshot_is_stale(const Snapshot& snapshot, Time now);

/// ASCII-only case-insensitive equality of slugs (lengths must match).
[[nodiscard]] bool slug_equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace mirel
