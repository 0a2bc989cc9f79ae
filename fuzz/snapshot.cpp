// The snapshot document: a text that reads as a snapshot is written to the same bytes
// again once written, and its indented form reads back equal; a text that does not
// read gives an error that says where.
#include "mirel/snapshot.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto snapshot = mirel::read_snapshot(mirel::fuzzing::input_text(data, size));
  if (!snapshot) {
    MIREL_FUZZ_CHECK(mirel::fuzzing::ends_with_place(snapshot.error()));
    return 0;
  }
  mirel::fuzzing::check_snapshot_round_trip(*snapshot);
  mirel::fuzzing::check_indented_round_trip(*snapshot);
  return 0;
}
