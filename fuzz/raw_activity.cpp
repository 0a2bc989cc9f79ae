// The raw activity cache file: a text that reads as a record is written to the same
// bytes again once written. A record from a damaged file still gives a fetch start at
// or after the horizon, and pruning leaves nothing before it.
#include "mirel/github/raw_activity.h"

#include <chrono>

#include "fuzz_check.h"
#include "github_answer.h"

namespace {

using mirel::RawActivity;
using mirel::Time;

void check_pruned(RawActivity raw, Time horizon) {
  mirel::prune_raw_activity(raw, horizon);
  for (const auto& [key, commit] : raw.commits) MIREL_FUZZ_CHECK(commit.committed_at >= horizon);
  for (const auto* dates : {&raw.prs_opened, &raw.prs_merged, &raw.issues_opened}) {
    for (const auto& [number, date] : *dates) MIREL_FUZZ_CHECK(date >= horizon);
  }
  mirel::fuzzing::check_raw_round_trip(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto raw = mirel::parse_raw_activity(mirel::fuzzing::input_text(data, size));
  if (!raw) {
    MIREL_FUZZ_CHECK(mirel::fuzzing::ends_with_place(raw.error()));
    return 0;
  }
  mirel::fuzzing::check_raw_round_trip(*raw);

  // The horizon is a week back, or the latest build's time, which GitHub may give as
  // early as the time type reaches.
  const Time now = mirel::fuzzing::fixed_now();
  static const Time earliest = *mirel::parse_time("1677-09-21T00:12:44Z");
  for (const Time horizon : {now - std::chrono::hours(24 * 7), earliest}) {
    const auto since = mirel::activity_since(*raw, horizon, now);
    MIREL_FUZZ_CHECK(since.since >= horizon);
    check_pruned(*raw, horizon);
  }
  MIREL_FUZZ_CHECK(mirel::commit_entries(*raw).size() == raw->commits.size());
  return 0;
}
