/*
 * Saves a snapshot by writing its compact JSON to the path through write_atomic.
 */
#include "mirel/snapshot.h"
#include "mirel/store.h"

namespace mirel {

Result<void, StoreError> save_snapshot(const std::filesystem::path& path,
                                       const Snapshot& snapshot) {
  return write_atomic(path, snapshot_to_json(snapshot));
}

}  // namespace mirel
