// The statistics query's answer: every activity window is there, the urgent issues
// are at most 20 distinct issues with positive scores in ranking order, and the
// statistics survive the snapshot form.
#include <set>

#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/decode.h"
#include "mirel/urgency.h"

namespace {

using mirel::parse_time;

// What the rest of a fetch would have gathered: one published release, so that the
// "release" window and the release words of the scoring take part.
const std::vector<mirel::Release>& releases() {
  static const std::vector<mirel::Release> list{{
      .tag_name = "v1.2.0",
      .published_at = parse_time("2024-04-20T10:00:00Z"),
      .created_at = parse_time("2024-04-20T09:00:00Z"),
      .tag_commit_oid = "1f0c2b7",
      .tag_committed_at = parse_time("2024-04-20T08:00:00Z"),
      .assets = {{"app.tar.gz", 12}},
  }};
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  const auto answer = fuzzing::graphql_data(fuzzing::input_text(data, size));
  if (!answer) return 0;
  const Time now = fuzzing::fixed_now();
  const std::vector<CommitEntry> commits{{*parse_time("2024-05-01T11:55:00Z"), "alice"},
                                         {*parse_time("2024-04-28T09:00:00Z"), "carol"}};
  const ActivityDates dates{{*parse_time("2024-05-01T11:00:00Z")}, {}, {}};
  const RepoStats stats =
      decode_repo_stats(*answer, releases(), std::nullopt, {"alice", "bob"}, commits, dates, now);
  (void)decode_rate_limit_remaining(*answer);

  std::set<std::string> ids;
  for (const auto& [id, activity] : stats.recent) ids.insert(id);
  MIREL_FUZZ_CHECK((
      ids == std::set<std::string>{"10m", "30m", "1h", "4h", "12h", "1d", "7d", "all", "release"}));
  MIREL_FUZZ_CHECK(stats.urgent.size() <= 20);
  std::set<std::uint64_t> numbers;
  std::uint64_t critical = 0;
  for (const UrgentIssue& issue : stats.urgent) {
    MIREL_FUZZ_CHECK(issue.score > 0.0);
    MIREL_FUZZ_CHECK(numbers.insert(issue.number).second);
    if (issue.critical) ++critical;
  }
  MIREL_FUZZ_CHECK(stats.critical_issues >= critical);
  auto ranked = stats.urgent;
  sort_urgent_issues(ranked);
  MIREL_FUZZ_CHECK(ranked == stats.urgent);
  fuzzing::check_snapshot_round_trip(fuzzing::snapshot_of(stats));
  return 0;
}
