// The activity query's answer: every item of the three connections lies at or after
// the time asked for; the items, stored as the fetch stores them, survive the raw
// activity file.
#include <chrono>

#include "fuzz_check.h"
#include "github_answer.h"
#include "mirel/github/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirel;
  const auto answer = fuzzing::graphql_data(fuzzing::input_text(data, size));
  if (!answer) return 0;
  const Time since = fuzzing::fixed_now() - std::chrono::hours(24 * 7);
  struct Connection {
    std::string_view alias;
    std::string_view sort_key;
    std::string_view value_key;
    std::map<std::uint64_t, Time> RawActivity::*dates;
  };
  static constexpr Connection connections[] = {
      {"opened", "createdAt", "createdAt", &RawActivity::prs_opened},
      {"merged", "updatedAt", "mergedAt", &RawActivity::prs_merged},
      {"issues", "createdAt", "createdAt", &RawActivity::issues_opened},
  };
  RawActivity raw;
  for (const Connection& c : connections) {
    const nlohmann::json& connection = fuzzing::json_at(*answer, {"repository", c.alias});
    const ActivityPage page = decode_activity_page(connection, c.sort_key, c.value_key, since);
    const nlohmann::json& nodes = fuzzing::json_at(connection, {"nodes"});
    MIREL_FUZZ_CHECK(page.items.size() <= (nodes.is_array() ? nodes.size() : 0));
    for (const auto& [number, date] : page.items) {
      MIREL_FUZZ_CHECK(date >= since);
      (raw.*c.dates).insert_or_assign(number, date);
    }
  }
  fuzzing::check_raw_round_trip(raw);
  return 0;
}
