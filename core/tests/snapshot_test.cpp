/*
 * Checks the snapshot's JSON forms: snapshot_to_json writes the compact text and
 * snapshot_to_json_pretty the indented one, read_snapshot reads either back along with arrays in
 * place of objects, time offsets and unknown members, and fails on the first fault with its line
 * and column, and save_snapshot writes the compact text to a file. full_snapshot fills every field
 * with edge values so one round trip covers escapes, extreme numbers and nanosecond times.
 */
#include "mirel/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mirel/testing/file.h"
#include "mirel/testing/file_size_limit.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

using std::chrono::nanoseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2024-05-01T12:00:00Z
Time may1(std::int64_t nanos = 0) {
  // Nanoseconds since the epoch, so a negative nanos goes back: may1(-86'400'000'000'000) is one
  // day earlier.
  return Time{nanoseconds{1714564800LL * 1'000'000'000 + nanos}};
}

std::string read_data(const std::string& name) {
  return testing::read_file(std::string(MIREL_TEST_DATA_DIR) + "/snapshot/" + name);
}

RepoEntry entry_with(std::string repo, std::optional<RepoStats> stats = std::nullopt) {
  RepoEntry e;
  e.repo = std::move(repo);
  e.stats = std::move(stats);
  return e;
}

// Five counts in a row from n, so each field differs and a swapped field would show.
Activity activity(std::uint64_t n) { return Activity{n, n + 1, n + 2, n + 3, n + 4}; }

Snapshot full_snapshot() {
  UrgentIssue issue;
  issue.number = 42;
  // A quote, newline, tab, backslash, non-ASCII characters and a 0x01 control byte test each kind
  // of string escape on the way out and back.
  issue.title = "Crash on \"start\"\n\tline two \\ é 😀 \x01";
  issue.url = "https://github.com/o/r/issues/42";
  issue.created_at = may1(123'000'000);
  issue.updated_at = may1(123'400'000);
  issue.comments = 7;
  issue.reactions = 3;
  issue.labels = {"bug", "crash"};
  issue.score = 55.0;
  issue.critical = true;
  issue.reasons = {"crash", "many comments"};

  UrgentIssue bare;
  bare.number = 1;
  // 0.1 + 0.2 needs 17 significant digits to read back equal.
  bare.score = 0.1 + 0.2;

  RepoStats stats;
  stats.open_prs = 3;
  stats.open_issues = 18446744073709551615ULL;
  stats.last_commit_at = may1();
  stats.last_issue_at = may1(123'456'700);
  // One nanosecond past whole seconds; the round trip expects equality, so times keep their
  // nanoseconds through the text.
  stats.oldest_open_pr_at = may1(1);
  stats.newest_pr_at = std::nullopt;
  // recent gets every window's id plus the all-time and since-release keys.
  for (const auto& window : WINDOWS) {
    stats.recent[std::string(window.id)] = activity(window.minutes);
  }
  stats.recent[std::string(ALL_TIME)] = activity(1000);
  stats.recent[std::string(SINCE_RELEASE)] = activity(5);
  stats.latest_build = "v1.2.3";
  stats.latest_build_at = may1(-86'400'000'000'000LL);
  stats.latest_build_prerelease = true;
  stats.latest_build_sha = "abc123";
  stats.since_build = BuildLag{12, BuildLagBasis::ByDate, "def456"};
  stats.latest_build_downloads = 10;
  stats.downloads_total = 1234;
  stats.urgency = 1.5e-7;
  stats.critical_issues = 1;
  stats.urgent = {issue, bare};
  stats.icon_oid = "oid1";

  RepoEntry fetched;
  fetched.repo = "owner/name";
  fetched.stats = stats;
  fetched.fetched_at = may1();
  fetched.last_attempt_at = may1(5);
  fetched.icon = "data:image/png;base64,iVBORw0KGgo=";
  fetched.icon_oid = "oid1";

  RepoEntry failed;
  failed.repo = "owner/broken";
  failed.last_attempt_at = may1();
  failed.error = "rate limited";

  RepoEntry gone;
  gone.repo = "owner/gone";
  gone.fetched_at = may1();
  gone.inaccessible = true;

  RepoStats lagging;
  lagging.since_build = BuildLag{0, BuildLagBasis::Branched, std::nullopt};
  lagging.urgency = 1e16;
  RepoEntry other;
  other.repo = "a/b";
  other.stats = lagging;

  Snapshot s;
  // A default entry with an empty repo name is written and read back too.
  s.repos = {fetched, failed, gone, other, RepoEntry{}};
  s.last_full_refresh_at = may1(999'999'999);
  s.refreshing = true;
  s.next_refresh_at = may1(250'000'000);
  // A negative poll and the largest int64 check signed seconds at their edges.
  s.poll_secs = -300;
  s.stale_after_secs = 9223372036854775807LL;
  s.rate_limit_remaining = 4999;
  s.error = "Config error: bad";
  return s;
}

TEST(SnapshotJson, CompactAndIndentedFormsReadBackEqual) {
  const Snapshot s = full_snapshot();
  for (const auto& text : {snapshot_to_json(s), snapshot_to_json_pretty(s)}) {
    const auto back = read_snapshot(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);
    // Writing what was read gives the same compact text, so reading loses nothing the writer puts
    // out.
    EXPECT_EQ(snapshot_to_json(*back), snapshot_to_json(s));
  }
  EXPECT_EQ(read_snapshot(snapshot_to_json(Snapshot{})), Snapshot{});
}

TEST(SnapshotJson, CompactFormOfANeverFetchedEntry) {
  Snapshot s;
  RepoEntry entry;
  entry.repo = "owner/name";
  s.repos.push_back(entry);
  s.poll_secs = 300;
  s.stale_after_secs = 1800;
  // Every field is written even when empty, absent values as null, in the fixed order shown.
  EXPECT_EQ(snapshot_to_json(s),
            R"({"repos":[{"repo":"owner/name","stats":null,"fetched_at":null,)"
            R"("last_attempt_at":null,"error":null,"inaccessible":false,"icon":null,)"
            R"("icon_oid":null}],"last_full_refresh_at":null,"refreshing":false,)"
            R"("next_refresh_at":null,"poll_secs":300,"stale_after_secs":1800,)"
            R"("rate_limit_remaining":null,"error":null})");
}

TEST(SnapshotJson, IndentedFormMatchesTheFetchToolFile) {
  Snapshot s;
  RepoEntry entry;
  entry.repo = "owner/name";
  RepoStats stats;
  stats.open_prs = 2;
  stats.last_commit_at = may1(250'000'000);
  stats.recent["1h"] = activity(1);
  stats.since_build = BuildLag{4, BuildLagBasis::Exact, "abc"};
  stats.urgency = 40.0;
  UrgentIssue issue;
  issue.number = 9;
  issue.title = "Hang";
  issue.labels = {"bug"};
  issue.score = 40.0;
  stats.urgent.push_back(issue);
  entry.stats = stats;
  entry.fetched_at = may1();
  s.repos.push_back(entry);
  s.poll_secs = 300;
  s.rate_limit_remaining = 12;
  // The indented text must match the stored files byte for byte.
  EXPECT_EQ(snapshot_to_json_pretty(s), read_data("indented.json"));
  EXPECT_EQ(snapshot_to_json_pretty(Snapshot{}), read_data("empty_indented.json"));
}

TEST(SnapshotJson, RecentIsWrittenInByteOrderOfTheIds) {
  RepoStats stats;
  for (const char* id : {"release", "all", "7d", "4h", "30m", "1h", "1d", "12h", "10m"}) {
    stats.recent[id] = Activity{};
  }
  Snapshot s;
  s.repos.push_back(entry_with("o/r", stats));
  const std::string text = snapshot_to_json(s);
  std::vector<std::size_t> places;
  // Byte order puts "10m" before "12h" before "1d" before "1h", since '0' < '2' < 'd' < 'h', and
  // all digit-led ids before "all" and "release".
  for (const char* id : {"10m", "12h", "1d", "1h", "30m", "4h", "7d", "all", "release"}) {
    // The search text includes ":{" so it finds the id as a key of recent.
    places.push_back(text.find("\"" + std::string(id) + "\":{"));
    ASSERT_NE(places.back(), std::string::npos) << id;
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << text;
}

TEST(SnapshotJson, FloatsKeepTheirPointAndNonFiniteBecomeNull) {
  Snapshot s;
  RepoStats stats;
  stats.urgency = 0.0;
  UrgentIssue issue;
  issue.score = std::numeric_limits<double>::quiet_NaN();
  stats.urgent.push_back(issue);
  s.repos.push_back(entry_with("o/r", stats));
  const std::string text = snapshot_to_json(s);
  // 0.0 keeps its point and a NaN score becomes null, the trailing comma showing each is a whole
  // value.
  EXPECT_THAT(text, HasSubstr(R"("urgency":0.0,)"));
  EXPECT_THAT(text, HasSubstr(R"("score":null,)"));
}

TEST(ReadSnapshot, MissingMembersTakeTheirDefaults) {
  // Missing entry members and an explicit null time read as defaults.
  const auto s = read_snapshot(R"({"repos":[{"repo":"o/r"}],"next_refresh_at":null})");
  ASSERT_TRUE(s.has_value()) << s.error();
  Snapshot expected;
  expected.repos.push_back(entry_with("o/r"));
  EXPECT_EQ(*s, expected);

  const auto stats =
      read_snapshot(R"({"repos":[{"repo":"o/r","stats":{"recent":{"1h":{}}},"urgent":[{}]}]})");
  ASSERT_TRUE(stats.has_value()) << stats.error();
  RepoStats expected_stats;
  // An empty object in recent reads as a default Activity.
  expected_stats.recent["1h"] = Activity{};
  ASSERT_TRUE(stats->repos.at(0).stats.has_value());
  EXPECT_EQ(*stats->repos[0].stats, expected_stats);
}

TEST(ReadSnapshot, AcceptsOtherSpellingsOfTheSameValues) {
  // Accepted variations: surrounding whitespace, unknown members even when repeated, -0, entries,
  // stats, build lag and issues as arrays in field order, the last of two "4h" keys, lowercase t
  // and z, and offsets: 14:00:00.250+02:00 is 12:00:00.250 UTC, may1 plus 250 ms, and
  // 07:00:00-05:00 is may1.
  const auto s = read_snapshot(
      " \t\r\n{\"unknown\":{\"deep\":[1,{\"x\":null}]},\"poll_secs\":-0,"
      "\"stale_after_secs\":60,\"unknown\":2,"
      "\"repos\":[[\"o/r\",[1,2,\"2024-05-01T14:00:00.250+02:00\",null,null,null,"
      "{\"4h\":{\"commits\":1},\"x y\":[5],\"4h\":{\"commits\":2}},null,null,false,null,"
      "[3,\"branched\",null],0,0,7,0,[[9,\"t\"]]],\"2024-05-01T07:00:00-05:00\"]],"
      "\"next_refresh_at\":\"2024-05-01t12:00:00z\"}\n ");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->poll_secs, 0);
  EXPECT_EQ(s->stale_after_secs, 60);
  EXPECT_EQ(s->next_refresh_at, may1());
  ASSERT_EQ(s->repos.size(), 1u);
  const RepoEntry& e = s->repos[0];
  EXPECT_EQ(e.repo, "o/r");
  EXPECT_EQ(e.fetched_at, may1());
  ASSERT_TRUE(e.stats.has_value());
  EXPECT_EQ(e.stats->open_prs, 1u);
  EXPECT_EQ(e.stats->last_commit_at, may1(250'000'000));
  EXPECT_EQ(e.stats->recent.at("4h").commits, 2u);
  EXPECT_EQ(e.stats->recent.at("x y").commits, 5u);
  EXPECT_EQ(e.stats->since_build, (BuildLag{3, BuildLagBasis::Branched, std::nullopt}));
  // An integer 7 where a float is expected reads as 7.0.
  EXPECT_EQ(e.stats->urgency, 7.0);
  ASSERT_EQ(e.stats->urgent.size(), 1u);
  EXPECT_EQ(e.stats->urgent[0].number, 9u);
  EXPECT_EQ(e.stats->urgent[0].title, "t");
}

TEST(ReadSnapshot, BuildLagArrayNeedsAllThreeValues) {
  const auto ok = read_snapshot(R"({"repos":[{"stats":{"since_build":[3,"exact",null]}}]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // A three-element array is accepted with null as its third value; a two-element one fails in the
  // next test.
  EXPECT_EQ(ok->repos[0].stats->since_build, (BuildLag{3, BuildLagBasis::Exact, std::nullopt}));
}

TEST(ReadSnapshot, FailuresNameTheFaultAndItsPlace) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // Each place is at the end of the key or value at fault: in {"repos":[],"repos":[]} column 19 is
  // the closing quote of the second "repos" key. 1e3 fails as a float though its value is whole,
  // 18446744073709551616, past uint64, is read as a float, and 9223372036854775808 fits uint64 and
  // so fails as an integer past i64.
  const std::vector<Case> cases{
      {"repeated record member", R"({"repos":[],"repos":[]})",
       "duplicate field `repos` at line 1 column 19"},
      {"repeated entry member", "{\"repos\":[{\"repo\":\"a\",\n\"repo\":\"b\"}]}",
       "duplicate field `repo` at line 2 column 6"},
      {"build lag without basis", R"({"repos":[{"stats":{"since_build":{"commits":1}}}]})",
       "missing field `basis` at line 1 column 47"},
      {"build lag without commits", R"({"repos":[{"stats":{"since_build":{}}}]})",
       "missing field `commits` at line 1 column 36"},
      {"build lag array too short", R"({"repos":[{"stats":{"since_build":[1,"exact"]}}]})",
       "invalid length 2, expected struct BuildLag with 3 elements at line 1 column 45"},
      {"unknown basis", R"({"repos":[{"stats":{"since_build":{"commits":1,"basis":"Exact"}}}]})",
       "unknown variant `Exact`, expected one of `exact`, `branched`, `by_date` at line 1 "
       "column 62"},
      {"negative unsigned", R"({"repos":[{"stats":{"open_prs":-1}}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {"fraction in unsigned", R"({"repos":[{"stats":{"open_prs":2.5}}]})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 34"},
      {"exponent in unsigned", R"({"rate_limit_remaining":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 27"},
      {"unsigned beyond 64 bits", R"({"rate_limit_remaining":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 44"},
      {"signed beyond 64 bits", R"({"poll_secs":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
      {"bad time", R"({"next_refresh_at":"2024-05-01 12:00:00Z"})",
       "invalid value: string \"2024-05-01 12:00:00Z\", expected an RFC 3339 date and time at "
       "line 1 column 41"},
      {"time without offset", R"({"next_refresh_at":"2024-05-01T12:00:00"})",
       "invalid value: string \"2024-05-01T12:00:00\", expected an RFC 3339 date and time at "
       "line 1 column 40"},
      {"snapshot array too long", R"([[],null,false,null,0,0,null,null,1])",
       "invalid length 9, expected struct Snapshot with 8 elements at line 1 column 36"},
      {"entry array too long", R"({"repos":[["r",null,null,null,null,false,null,null,1]]})",
       "invalid length 9, expected struct RepoEntry with 8 elements at line 1 column 53"},
      {"snapshot of the wrong kind", R"("x")",
       "invalid type: string \"x\", expected struct Snapshot at line 1 column 3"},
      {"null entry", R"({"repos":[null]})",
       "invalid type: null, expected struct RepoEntry at line 1 column 14"},
      {"entries of the wrong kind", R"({"repos":[0,0,0]})",
       "invalid type: integer `0`, expected struct RepoEntry at line 1 column 11"},
      {"null boolean", R"({"refreshing":null})",
       "invalid type: null, expected a boolean at line 1 column 18"},
      {"number as text", R"({"repos":[{"repo":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 19"},
      {"recent as array", R"({"repos":[{"stats":{"recent":[]}}]})",
       "invalid type: sequence, expected a map at line 1 column 30"},
      {"labels as text", R"({"repos":[{"stats":{"urgent":[{"labels":"bug"}]}}]})",
       "invalid type: string \"bug\", expected a sequence at line 1 column 45"},
  };
  for (const auto& c : cases) {
    const auto s = read_snapshot(c.text);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

TEST(ReadSnapshot, MalformedJsonFailsWithItsPlace) {
  struct Case {
    std::string name;
    std::string text;
    std::string place;
  };
  const std::vector<Case> cases{
      {"trailing garbage", "{\"repos\":[]} x", " at line 1 column 14"},
      {"second document", "{}\n{}", " at line 2 column 1"},
      {"unterminated", "{\"repos\":[", " at line 1 column 10"},
      {"empty", "", " at line 1 column 0"},
      {"trailing comma", "{\"repos\":[],}", " at line 1 column 13"},
      {"bad literal", "{\"refreshing\":tru}", " at line 1 column 18"},
      {"invalid UTF-8", "{\"error\":\"\xff\"}", " at line 1 column 11"},
  };
  for (const auto& c : cases) {
    const auto s = read_snapshot(c.text);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_THAT(s.error(), ::testing::EndsWith(c.place)) << c.name << ": " << s.error();
    // No error text starts with "[", so no prefix sits in front of the message.
    EXPECT_THAT(s.error(), ::testing::Not(StartsWith("["))) << c.name << ": " << s.error();
  }
}

TEST(ReadSnapshot, FirstFaultFailsTheWholeSnapshot) {
  Snapshot s = full_snapshot();
  std::string text = snapshot_to_json(s);
  const std::string good = R"("basis":"by_date")";
  // Spoils the one by_date basis in full_snapshot's text; one bad value deep inside fails the
  // whole read, and the error names that value.
  text.replace(text.find(good), good.size(), R"("basis":"by-date")");
  const auto back = read_snapshot(text);
  ASSERT_FALSE(back.has_value());
  EXPECT_THAT(back.error(), StartsWith("unknown variant `by-date`"));
}

class SaveSnapshot : public ::testing::Test {
 protected:
  const testing::TempDir temp_;
  // Declared after temp_, so temp_ exists when dir_ is set from it, as members are built in
  // declaration order.
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(SaveSnapshot, WritesTheCompactFormThatReadsBack) {
  // The cache folder does not exist yet, so save_snapshot must create it; saving twice checks that
  // a second save replaces the first.
  const auto path = dir_ / "cache" / "snapshot.json";
  const Snapshot s = full_snapshot();
  ASSERT_TRUE(save_snapshot(path, Snapshot{}).has_value());
  ASSERT_TRUE(save_snapshot(path, s).has_value());
  const std::string text = testing::read_file(path);
  EXPECT_EQ(text, snapshot_to_json(s));
  EXPECT_EQ(read_snapshot(text), s);
}

TEST_F(SaveSnapshot, FailureLeavesThePreviousFile) {
  const auto path = dir_ / "snapshot.json";
  ASSERT_TRUE(save_snapshot(path, Snapshot{}).has_value());
  const std::string before = testing::read_file(path);
  // A file size limit below the new document's size makes the write fail.
  const testing::FileSizeLimit limit(before.size() + 1);
  const auto saved = save_snapshot(path, full_snapshot());
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(std::holds_alternative<StoreError::Io>(saved.error().kind));
  // The old file must be unchanged after the failed save, so the write cannot have cut it short in
  // place.
  EXPECT_EQ(testing::read_file(path), before);
}

}  // namespace
}  // namespace mirel
