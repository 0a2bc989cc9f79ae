// The releases query's answer: every node gives one release, drafts included; the
// latest build's downloads are part of the total; the figures drawn from them
// survive the snapshot form.
#include <algorithm>

#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/decode.h"
#include "mirel/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  const auto answer = fuzzing::graphql_data(fuzzing::input_text(data, size));
  if (!answer) return 0;
  const nlohmann::json& connection = fuzzing::json_at(*answer, {"repository", "releases"});
  const std::vector<Release> releases = decode_releases(connection);
  const nlohmann::json& nodes = fuzzing::json_at(connection, {"nodes"});
  MIREL_FUZZ_CHECK(releases.size() == (nodes.is_array() ? nodes.size() : 0));

  const ReleaseSummary summary = release_stats(releases);
  const bool any_published =
      std::any_of(releases.begin(), releases.end(), [](const Release& r) { return !r.draft; });
  MIREL_FUZZ_CHECK(summary.latest_build.has_value() == any_published);
  MIREL_FUZZ_CHECK(summary.downloads_total >= summary.latest_build_downloads);

  const RepoStats stats = decode_repo_stats(nlohmann::json::object(), releases, std::nullopt, {},
                                            {}, {}, fuzzing::fixed_now());
  MIREL_FUZZ_CHECK(stats.recent.contains(std::string(SINCE_RELEASE)) ==
                   summary.latest_build_at.has_value());
  fuzzing::check_snapshot_round_trip(fuzzing::snapshot_of(stats));
  return 0;
}
