// Prints the client's GraphQL documents as one JSON object (name -> text) so that the
// schema check can validate exactly what the client sends.
#include <iostream>
#include <nlohmann/json.hpp>

#include "mirel/github/queries.h"

int main() {
  using namespace mirel;
  const Time now = parse_time("2024-05-01T12:00:00.500Z").value();
  const Time latest_build = parse_time("2024-03-10T08:15:42.250Z").value();
  const nlohmann::json documents = {
      {"releases", RELEASES_QUERY},
      {"stats_without_release", build_stats_query(now, std::nullopt)},
      {"stats_with_release", build_stats_query(now, latest_build)},
      {"build_lag", BUILD_LAG_QUERY},
      {"history", HISTORY_QUERY},
      {"activity", ACTIVITY_QUERY},
  };
  std::cout << documents.dump(2) << '\n';
  return 0;
}
