// The build-lag query's answer: an exact count starts from the release's commit, a
// branched one from no known commit; the lag survives the snapshot form.
#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  const auto answer = fuzzing::graphql_data(fuzzing::input_text(data, size));
  if (!answer) return 0;
  const std::optional<std::string> tag_commit = "1f0c2b7";
  const auto lag = decode_build_lag(*answer, tag_commit);
  if (!lag) return 0;
  if (lag->basis == BuildLagBasis::Exact) MIREL_FUZZ_CHECK(lag->from_sha == tag_commit);
  if (lag->basis == BuildLagBasis::Branched) MIREL_FUZZ_CHECK(!lag->from_sha.has_value());
  RepoStats stats;
  stats.since_build = lag;
  fuzzing::check_snapshot_round_trip(fuzzing::snapshot_of(stats));
  return 0;
}
