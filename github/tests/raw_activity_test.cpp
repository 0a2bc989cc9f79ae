/*
 * Checks the cached raw-activity record. It covers the compact JSON writer and the lenient reader
 * whose every failure yields an empty record. It also covers cache paths with a slug-to-file
 * mapping and the sweep of abandoned temporaries. Finally it covers activity_since, which picks an
 * incremental or full fetch and its start, plus pruning at the horizon and the sorted views of the
 * maps.
 */
#include "mirel/github/raw_activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "mirel/testing/file.h"
#include "mirel/testing/left_temporaries.h"
#include "mirel/testing/oversized_file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

using testing::TempDir;
using testing::write_file;

Time at(std::string_view text) { return parse_time(text).value(); }

// Keys go in out of order (b2 before a1, 10 before 9), so the expected output proves ordering
// comes from the maps, not from insertion. The .250 and .000001 fractions check that sub-second
// digits survive.
RawActivity sample_record() {
  RawActivity raw;
  raw.covers_from = at("2024-04-24T12:00:00Z");
  raw.fetched_at = at("2024-05-01T12:00:00.250Z");
  raw.full_at = at("2024-05-01T09:00:00Z");
  raw.commits["b2"] = {at("2024-05-01T11:00:00Z"), "bob"};
  raw.commits["a1"] = {at("2024-04-30T10:00:00.000001Z"), "alice"};
  raw.prs_opened[10] = at("2024-04-30T08:00:00Z");
  raw.prs_opened[9] = at("2024-04-29T08:00:00Z");
  raw.issues_opened[3] = at("2024-04-28T08:00:00Z");
  return raw;
}

// Numeric keys sort as numbers, so 9 precedes 10 even though "10" sorts first as text. Times keep
// exactly their fractional digits, and whole seconds carry none. In the empty record, unset times
// are written as null and maps as {}.
TEST(RawActivityFile, WritesCompactMembersInFieldAndKeyOrder) {
  EXPECT_EQ(
      raw_activity_to_json(sample_record()),
      R"({"covers_from":"2024-04-24T12:00:00Z","fetched_at":"2024-05-01T12:00:00.250Z",)"
      R"("full_at":"2024-05-01T09:00:00Z",)"
      R"("commits":{"a1":["2024-04-30T10:00:00.000001Z","alice"],"b2":["2024-05-01T11:00:00Z","bob"]},)"
      R"("prs_opened":{"9":"2024-04-29T08:00:00Z","10":"2024-04-30T08:00:00Z"},)"
      R"("prs_merged":{},"issues_opened":{"3":"2024-04-28T08:00:00Z"}})");
  EXPECT_EQ(raw_activity_to_json(RawActivity{}),
            R"({"covers_from":null,"fetched_at":null,"full_at":null,"commits":{},)"
            R"("prs_opened":{},"prs_merged":{},"issues_opened":{}})");
}

// A missing file reads back as the empty record rather than as an error.
TEST(RawActivityFile, RoundTripsThroughTheFile) {
  TempDir dir;
  const auto path = raw_cache_path(dir.path(), "Octo/Demo");
  ASSERT_TRUE(write_raw_activity(path, sample_record()));
  EXPECT_EQ(path, dir.path() / "raw" / "Octo@Demo.json");
  EXPECT_EQ(read_raw_activity(path), sample_record());
  EXPECT_EQ(read_raw_activity(dir.path() / "raw" / "missing.json"), RawActivity{});
}

// Case is kept, so slugs differing only in case get separate files, and every slash becomes "@",
// not just the first.
TEST(RawActivityFile, PathKeepsTheSlugsLetterCaseAndEverySlash) {
  EXPECT_EQ(raw_cache_path("/c", "Octo/Demo"), std::filesystem::path("/c/raw/Octo@Demo.json"));
  EXPECT_NE(raw_cache_path("/c", "octo/demo"), raw_cache_path("/c", "Octo/Demo"));
  EXPECT_EQ(raw_cache_path("/c", "a/b/c"), std::filesystem::path("/c/raw/a@b@c.json"));
}

// Accepted forms are these. The whole record can be an array read by field position, so the last
// case sets covers_from and leaves fetched_at null. Whitespace may surround the text, and unknown
// fields are ignored even when nested or repeated. A known time may be null. Offsets are
// normalised: 12:00+02:00 and 11:00+01:00 both become 10:00Z.
TEST(RawActivityReader, AcceptsTheLooserFormsOfTheRecord) {
  RawActivity offset;
  offset.covers_from = at("2024-05-01T10:00:00Z");
  offset.prs_merged[7] = at("2024-05-01T10:00:00Z");
  RawActivity first_two;
  first_two.covers_from = at("2024-05-01T10:00:00Z");
  const struct {
    const char* text;
    RawActivity expected;
  } cases[] = {
      {"[]", {}},
      {R"({"commits":{}})", {}},
      {" \t\r\n{}\n ", {}},
      {R"({"extra":[1,{"deep":null}],"full_at":null,"extra":2})", {}},
      {R"({"covers_from":"2024-05-01T12:00:00+02:00","prs_merged":{"7":"2024-05-01T11:00:00+01:00"}})",
       offset},
      {R"(["2024-05-01T10:00:00Z",null])", first_two},
  };
  for (const auto& c : cases) {
    auto read = parse_raw_activity(c.text);
    // The streamed message is built only on failure, so error() is called only when read holds an
    // error.
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// Each text must fail to parse and must read from a file as the empty record, never a partial one.
// Failures include truncated or trailing text, a non-container top level, repeated known fields or
// map keys, and an eight-element array when the record has seven members. Also rejected are
// non-time strings or numbers for times, and commit pairs of the wrong length or types. Keys that
// are not plain unsigned digits, or that overflow 64 bits, fail too, as do null map entries and
// null maps.
TEST(RawActivityReader, EveryFailureGivesTheEmptyRecord) {
  const char* broken[] = {
      "",
      "{",
      "null",
      "42",
      R"({} x)",
      R"({"covers_from":"2024-05-01T10:00:00Z","covers_from":"2024-05-01T10:00:00Z"})",
      R"({"prs_opened":{"9":"2024-05-01T10:00:00Z","9":"2024-05-01T10:00:00Z"}})",
      R"([null,null,null,{},{},{},{},null])",
      R"({"fetched_at":"yesterday"})",
      R"({"fetched_at":1714557600})",
      R"({"commits":{"a":["2024-05-01T10:00:00Z"]}})",
      R"({"commits":{"a":["2024-05-01T10:00:00Z","alice","extra"]}})",
      R"({"commits":{"a":["2024-05-01T10:00:00Z",7]}})",
      R"({"commits":{"a":[null,"alice"]}})",
      R"({"commits":[]})",
      R"({"prs_opened":{"9":"2024-05-01T10:00:00Z","09":"2024-05-01T11:00:00Z"}})",
      R"({"prs_opened":{"x":"2024-05-01T10:00:00Z"}})",
      R"({"prs_opened":{"-1":"2024-05-01T10:00:00Z"}})",
      R"({"prs_opened":{"18446744073709551616":"2024-05-01T10:00:00Z"}})",
      R"({"prs_opened":{"1":null}})",
      R"({"issues_opened":null})",
  };
  TempDir dir;
  const auto path = dir.path() / "broken.json";
  for (const char* text : broken) {
    EXPECT_FALSE(parse_raw_activity(text)) << text;
    write_file(path, text);
    EXPECT_EQ(read_raw_activity(path), RawActivity{}) << text;
  }
  // broken[5] repeats covers_from, and the message starts by naming the repeated field in
  // backticks.
  EXPECT_THAT(parse_raw_activity(broken[5]).error(),
              ::testing::StartsWith("duplicate field `covers_from`"));
  // The largest number still fits.
  auto largest =
      parse_raw_activity(R"({"prs_opened":{"18446744073709551615":"2024-05-01T10:00:00Z"}})");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->prs_opened.count(18446744073709551615ULL), 1U);
}

// Earlier members parse fine, but the bad commits value after them still discards the whole
// record.
TEST(RawActivityReader, ReadsAFileWithAFaultAfterGoodMembersAsEmpty) {
  TempDir dir;
  const auto path = dir.path() / "late-fault.json";
  write_file(
      path,
      R"({"full_at":"2024-05-01T10:00:00Z","prs_merged":{"1":"2024-05-01T10:00:00Z"},"commits":5})");
  EXPECT_EQ(read_raw_activity(path), RawActivity{});
}

class ReadingAnOversizedRawFile : public ::testing::TestWithParam<testing::OversizedEntry> {};

TEST_P(ReadingAnOversizedRawFile, GivesTheEmptyRecordAtOnce) {
  TempDir dir;
  const auto path = raw_cache_path(dir.path(), "octo/alpha");
  // The raw directory is made first so the helper can place its entry at the cache path itself.
  std::filesystem::create_directories(path.parent_path());
  testing::make_oversized_entry(GetParam(), path);
  EXPECT_EQ(read_raw_activity(path), RawActivity{});
}

INSTANTIATE_TEST_SUITE_P(RawActivityReader, ReadingAnOversizedRawFile,
                         ::testing::ValuesIn(testing::oversized_entries()),
                         [](const auto& info) { return info.param.name; });

// Three temporaries are named for the same ended process's pid. One belongs to a cache file and is
// aged ten minutes past ABANDONED_TEMPORARY_AGE, one belongs to a cache file and is left fresh,
// and one is aged but belongs to notes.txt. Only the first is removed: age alone is not enough,
// and the target must look like a cache file.
TEST(RawActivityFile, TheSweepTakesAbandonedTemporariesOfCacheFilesOnly) {
  TempDir dir;
  const auto raw = [&dir](std::string_view slug) { return raw_cache_path(dir.path(), slug); };
  const auto abandoned_after = ABANDONED_TEMPORARY_AGE + std::chrono::minutes(10);
  const pid_t dead = testing::ended_process();
  const auto abandoned = temporary_path_for(raw("octo/a"), dead, 1);
  const auto fresh = temporary_path_for(raw("octo/b"), dead, 1);
  const auto not_a_cache_file = temporary_path_for(raw("").parent_path() / "notes.txt", dead, 1);
  for (const auto& left : {abandoned, fresh, not_a_cache_file}) write_file(left, "{");
  testing::set_age(abandoned, abandoned_after);
  testing::set_age(not_a_cache_file, abandoned_after);

  remove_stale_raw_temporaries(dir.path());
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(not_a_cache_file));
}

// covers_from_before_horizon is how far covers_from lies before the horizon; negative means after
// it, and nullopt leaves it unset. full and since are the expected result.
struct SinceCase {
  const char* name;
  std::optional<seconds> covers_from_before_horizon;  // horizon - this
  std::optional<Time> full_at;
  std::optional<Time> fetched_at;
  bool full;
  Time since;
};

// A fetch is incremental only when covers_from is at or before the horizon, full_at is under six
// hours old, and fetched_at exists. Exactly six hours forces a full fetch, 100 ms less does not,
// and a future full_at counts as recent. Incremental starts ten minutes before fetched_at (five
// minutes ago gives now - 15 min), clamped to the horizon. Otherwise the result is a full fetch
// from the horizon.
TEST(ActivitySince, IsIncrementalOnlyForARecentFullFetchThatCoversTheHorizon) {
  const Time now = at("2024-05-01T12:00:00Z");
  const Time horizon = now - hours(24 * 7);
  const Time five_min_ago = now - minutes(5);
  const SinceCase cases[] = {
      {"recent full fetch", seconds(60), now - hours(5), five_min_ago, false, now - minutes(15)},
      {"full fetch exactly six hours ago", seconds(60), now - hours(6), five_min_ago, true,
       horizon},
      {"full fetch just under six hours ago", seconds(60), now - hours(6) + milliseconds(100),
       five_min_ago, false, now - minutes(15)},
      {"full fetch in the future counts as recent", seconds(60), now + hours(1), five_min_ago,
       false, now - minutes(15)},
      {"covers from exactly the horizon", seconds(0), now - hours(5), five_min_ago, false,
       now - minutes(15)},
      {"covers from a second after the horizon", seconds(-1), now - hours(5), five_min_ago, true,
       horizon},
      {"no covers_from", std::nullopt, now - hours(5), five_min_ago, true, horizon},
      {"no full_at", seconds(60), std::nullopt, five_min_ago, true, horizon},
      {"no fetched_at", seconds(60), now - hours(5), std::nullopt, true, horizon},
      {"overlap reaching behind the horizon", seconds(60), now - hours(5), horizon + minutes(4),
       false, horizon},
      // Damaged files may hold any time the text allows.
      {"full fetch centuries ago", seconds(60), at("1678-01-01T00:00:00Z"), five_min_ago, true,
       horizon},
      {"fetched centuries ago", seconds(60), now - hours(5), at("1678-01-01T00:00:00Z"), false,
       horizon},
  };
  for (const SinceCase& c : cases) {
    RawActivity raw;
    if (c.covers_from_before_horizon) {
      // A negative offset moves covers_from past the horizon: horizon - (-1 s) is one second after
      // it.
      raw.covers_from = horizon - *c.covers_from_before_horizon;
    }
    raw.full_at = c.full_at;
    raw.fetched_at = c.fetched_at;
    EXPECT_EQ(activity_since(raw, horizon, now), (ActivitySince{c.since, c.full})) << c.name;
  }
}

// Each of the four maps drops entries strictly before the horizon and keeps those at or after it.
// covers_from stays untouched even though it lies an hour before.
TEST(PruneRawActivity, KeepsEntriesAtTheHorizonAndDropsOlderOnes) {
  const Time horizon = at("2024-04-24T12:00:00Z");
  RawActivity raw;
  raw.covers_from = horizon - hours(1);
  raw.commits["old"] = {horizon - seconds(1), "alice"};
  raw.commits["edge"] = {horizon, "bob"};
  raw.prs_opened = {{1, horizon - milliseconds(1)}, {2, horizon}};
  raw.prs_merged = {{3, horizon - seconds(1)}, {4, horizon}, {5, horizon + hours(1)}};
  raw.issues_opened = {{6, horizon - hours(100)}};

  prune_raw_activity(raw, horizon);

  EXPECT_EQ(raw.covers_from, horizon - hours(1));
  EXPECT_THAT(raw.commits, ::testing::ElementsAre(::testing::Key("edge")));
  EXPECT_THAT(raw.prs_opened, ::testing::ElementsAre(::testing::Key(2U)));
  EXPECT_THAT(raw.prs_merged, ::testing::ElementsAre(::testing::Key(4U), ::testing::Key(5U)));
  EXPECT_TRUE(raw.issues_opened.empty());
}

// The order follows map keys, so alice (a1) precedes bob (b2) and PR 9 precedes PR 10.
TEST(RawActivityViews, ListValuesInKeyAndNumberOrder) {
  const RawActivity raw = sample_record();
  EXPECT_EQ(commit_entries(raw),
            (std::vector<CommitEntry>{{at("2024-04-30T10:00:00.000001Z"), "alice"},
                                      {at("2024-05-01T11:00:00Z"), "bob"}}));
  const ActivityDates dates = activity_dates(raw);
  EXPECT_EQ(dates.prs_opened,
            (std::vector<Time>{at("2024-04-29T08:00:00Z"), at("2024-04-30T08:00:00Z")}));
  EXPECT_TRUE(dates.prs_merged.empty());
  EXPECT_EQ(dates.issues_opened, std::vector<Time>{at("2024-04-28T08:00:00Z")});
}

}  // namespace
}  // namespace mirel
