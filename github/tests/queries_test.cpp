/*
 * Checks how query text is built: instants become whole-second UTC text, each window's start is
 * numbered by its position, and the stats query swaps its history placeholder for one count alias
 * per window plus an optional release alias. It also pins the line layout of the fixed query
 * documents.
 */
#include "mirel/github/queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace mirel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// value() throws when parsing fails, so a mistyped literal stops the test instead of yielding a
// wrong instant.
Time at(std::string_view text) { return parse_time(text).value(); }

// The fraction is floored, never rounded up: .999999999 before midnight on 31 December stays in
// 2024. Half a second before the epoch gives 23:59:59, the earlier second, not
// 1970-01-01T00:00:00.
TEST(QueryTimeText, CutsTheFractionAndNeverCarriesIt) {
  const struct {
    const char* time;
    const char* text;
  } cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.500Z", "2024-05-01T12:00:00Z"},
      {"2024-12-31T23:59:59.999999999Z", "2024-12-31T23:59:59Z"},
      {"2024-05-01T14:30:07.250+02:00", "2024-05-01T12:30:07Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
      // The ends of the time range: rounding the instant down once left the range.
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_time_text(at(c.time)), c.text) << c.time;
  }
}

// The window's index becomes its label, and its span is subtracted from now with the fraction
// kept. Index 0 ("10m") gives 11:50:00.500, and index 6 ("7d") gives exactly seven days earlier.
TEST(WindowStart, NumbersTheWindowsByPosition) {
  const Time now = at("2024-05-01T12:00:00.500Z");
  const WindowStart first = window_start(now, 0, WINDOWS[0]);
  EXPECT_EQ(first, (WindowStart{"0", "10m", at("2024-05-01T11:50:00.500Z")}));
  const WindowStart last = window_start(now, 6, WINDOWS[6]);
  EXPECT_EQ(last, (WindowStart{"6", "7d", at("2024-04-24T12:00:00.500Z")}));
}

// Collects the name after "c" in each `cX: history(since: "` match, in order of appearance, so
// tests can compare the alias list directly.
std::vector<std::string> aliases_of(const std::string& query) {
  static const std::regex alias(R"(c(\w+): history\(since: ")");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(query.begin(), query.end(), alias);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// now carries .500, yet every since value is whole seconds. The window starts pass through the
// same truncation as query_time_text. With no release, no cr alias appears.
TEST(BuildStatsQuery, GeneratesOneCountAliasPerWindowInPlaceOfThePlaceholder) {
  const Time now = at("2024-05-01T12:00:00.500Z");
  const std::string query = build_stats_query(now, std::nullopt);

  EXPECT_THAT(aliases_of(query), ::testing::ElementsAre("0", "1", "2", "3", "4", "5", "6"));
  EXPECT_THAT(query, Not(HasSubstr("{HISTORY}")));
  EXPECT_THAT(query, Not(HasSubstr("cr:")));
  // The first line takes the placeholder's indentation, the others start their lines.
  EXPECT_THAT(query,
              HasSubstr("\n          c0: history(since: \"2024-05-01T11:50:00Z\") { totalCount }\n"
                        "c1: history(since: \"2024-05-01T11:30:00Z\") { totalCount }\n"));
  EXPECT_THAT(query, HasSubstr("\nc6: history(since: \"2024-04-24T12:00:00Z\") { totalCount }\n"));
}

// The release instant's .250 is dropped, and cr follows c6 as the last alias.
TEST(BuildStatsQuery, AddsTheReleaseAliasWithWholeSeconds) {
  const std::string query =
      build_stats_query(at("2024-05-01T12:00:00Z"), at("2024-03-10T08:15:42.250Z"));
  EXPECT_THAT(aliases_of(query), ::testing::ElementsAre("0", "1", "2", "3", "4", "5", "6", "r"));
  EXPECT_THAT(query, HasSubstr("\ncr: history(since: \"2024-03-10T08:15:42Z\") { totalCount }\n"));
  // Apart from that line the query is the one built without a release.
  std::string stripped = query;
  const std::string cr_line = "cr: history(since: \"2024-03-10T08:15:42Z\") { totalCount }\n";
  // erase(npos, ...) would throw std::out_of_range, so the HasSubstr check above is what
  // guarantees the line is there to remove.
  stripped.erase(stripped.find(cr_line), cr_line.size());
  EXPECT_EQ(stripped, build_stats_query(at("2024-05-01T12:00:00Z"), std::nullopt));
}

TEST(QueryDocuments, KeepTheirWireLayout) {
  for (std::string_view document :
       {RELEASES_QUERY, STATS_QUERY, BUILD_LAG_QUERY, HISTORY_QUERY, ACTIVITY_QUERY}) {
    // ASSERT ends the test on an empty document, so front() is never called on an empty view.
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(document.front(), '\n');
  }
  // Pins the line break and six-space indent inside the variable list, not just the variable
  // names.
  EXPECT_THAT(std::string(ACTIVITY_QUERY),
              HasSubstr("$issues: Boolean!,\n      $openedAfter: String, $mergedAfter: String, "
                        "$issuesAfter: String) {"));
  // The placeholder stands alone on its line.
  EXPECT_THAT(std::string(STATS_QUERY), HasSubstr("\n          {HISTORY}\n"));
}

}  // namespace
}  // namespace mirel
