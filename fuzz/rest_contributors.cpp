// One page of the contributors list: at most one identity per element, each UTF-8,
// and each counted once among the people of all time.
#include <set>

#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/decode.h"
#include "mirel/github/fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  // As the client reads a REST body: anything that is not JSON is a network error.
  const auto page = nlohmann::json::parse(fuzzing::input_text(data, size), nullptr, false);
  if (page.is_discarded()) return 0;
  const std::vector<std::string> identities = decode_contributors(page);
  MIREL_FUZZ_CHECK(identities.size() <= (page.is_array() ? page.size() : 0));
  for (const std::string& identity : identities) MIREL_FUZZ_CHECK(is_valid_utf8(identity));

  const RepoStats stats = decode_repo_stats(nlohmann::json::object(), {}, std::nullopt, identities,
                                            {}, {}, fuzzing::fixed_now());
  const std::set<std::string> distinct(identities.begin(), identities.end());
  MIREL_FUZZ_CHECK(stats.recent.at(std::string(ALL_TIME)).people == distinct.size());
  return 0;
}
