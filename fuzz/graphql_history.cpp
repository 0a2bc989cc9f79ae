// The commit history query's answer: each node gives at most one commit, keyed as
// the node says; the commits, stored as the fetch stores them, survive the raw
// activity file.
#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/decode.h"
#include "mirel/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  const auto answer = fuzzing::graphql_data(fuzzing::input_text(data, size));
  if (!answer) return 0;
  const nlohmann::json& history =
      fuzzing::json_at(*answer, {"repository", "defaultBranchRef", "target", "history"});
  const std::vector<CommitRecord> commits = decode_commits(history);
  const nlohmann::json& nodes = fuzzing::json_at(history, {"nodes"});
  MIREL_FUZZ_CHECK(commits.size() <= (nodes.is_array() ? nodes.size() : 0));

  RawActivity raw;
  for (const CommitRecord& commit : commits) {
    MIREL_FUZZ_CHECK(is_valid_utf8(commit.key) && is_valid_utf8(commit.identity));
    raw.commits.insert_or_assign(commit.key, CommitEntry{commit.committed_at, commit.identity});
  }
  fuzzing::check_raw_round_trip(raw);
  return 0;
}
