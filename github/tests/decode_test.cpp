/*
 * Tests the functions that turn GraphQL answers into records: open issues, paged activity,
 * commits, build lag, releases, the remaining rate limit and the combined repository statistics.
 * The JSON fed in mixes well-formed nodes with wrong types, nulls and missing members. This pins
 * down which of them become defaults, which are skipped and which stop a page. RepoStatsTest fixes
 * the current instant so that every window, age and score can be reproduced, and its helpers build
 * issues with known scores.
 */
#include "mirel/github/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mirel/github/queries.h"

namespace mirel {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::Key;

// Parses a time written in the test; every call here passes valid text.
Time at(std::string_view text) { return parse_time(text).value(); }

// Every node gives an issue, even a non-object or one whose members all have the wrong type; these
// come out as a default OpenIssue. In the third node, -4 is no number, 1.5 is no count and a
// string labels member is no list. Labels keep only string names, so 7 and null are dropped. A
// nodes object, or a null connection, gives no issues.
TEST(DecodeOpenIssues, ReadsEveryNodeLeniently) {
  const json connection = json::parse(R"({"nodes":[
    {"number":12,"title":"Crash","url":"https://github.com/o/r/issues/12",
     "createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T11:00:00+01:00",
     "authorAssociation":"NONE","comments":{"totalCount":3},"reactions":{"totalCount":2},
     "labels":{"nodes":[{"name":"bug"},{"name":7},null,{"name":"crash"}]}},
    "not an object",
    {"number":-4,"title":null,"url":5,"createdAt":"soon","comments":{"totalCount":1.5},
     "reactions":3,"labels":{"nodes":"bug"},"authorAssociation":false}
  ]})");
  const auto issues = decode_open_issues(connection);
  ASSERT_EQ(issues.size(), 3U);
  // updatedAt 11:00+01:00 is 10:00 UTC, so both times equal the created time.
  EXPECT_EQ(issues[0], (OpenIssue{12,
                                  "Crash",
                                  "https://github.com/o/r/issues/12",
                                  {"bug", "crash"},
                                  "NONE",
                                  3,
                                  2,
                                  at("2024-05-01T10:00:00Z"),
                                  at("2024-05-01T10:00:00Z")}));
  EXPECT_EQ(issues[1], OpenIssue{});
  EXPECT_EQ(issues[2], OpenIssue{});
  EXPECT_TRUE(decode_open_issues(json::parse(R"({"nodes":{}})")).empty());
  EXPECT_TRUE(decode_open_issues(json()).empty());
}

// The 10:00 and 09:00 nodes are at or after since (08:00) and are kept. The unreadable date is
// skipped without stopping. 07:00 stops the page, so the later 11:00 node is never read.
TEST(DecodeActivityPage, StopsAtTheFirstNodeOlderThanSince) {
  const Time since = at("2024-05-01T08:00:00Z");
  const json page = json::parse(R"({"nodes":[
    {"number":5,"createdAt":"2024-05-01T10:00:00Z"},
    {"number":4,"createdAt":"2024-05-01T09:00:00Z"},
    {"number":3,"createdAt":"unreadable"},
    {"number":2,"createdAt":"2024-05-01T07:00:00Z"},
    {"number":1,"createdAt":"2024-05-01T11:00:00Z"}
  ]})");
  const ActivityPage decoded = decode_activity_page(page, "createdAt", "createdAt", since);
  EXPECT_TRUE(decoded.stopped);
  EXPECT_EQ(decoded.items, (std::vector<std::pair<std::uint64_t, Time>>{
                               {5, at("2024-05-01T10:00:00Z")}, {4, at("2024-05-01T09:00:00Z")}}));
}

// The sort key decides stopping; the record key gives the time kept. Node 9 keeps its merge at
// 09:30. Node 8 is updated late enough but merged before since, so it is dropped without stopping.
// "7", -6 and 5.0 are not unsigned integers and drop out. Node 4, at exactly 08:00, counts. No
// sort key falls before since, so stopped stays false.
TEST(DecodeActivityPage, TakesMergesBySortKeyButRecordsTheMergeTime) {
  const Time since = at("2024-05-01T08:00:00Z");
  const json page = json::parse(R"({"nodes":[
    {"number":9,"updatedAt":"2024-05-01T10:00:00Z","mergedAt":"2024-05-01T09:30:00Z"},
    {"number":8,"updatedAt":"2024-05-01T09:00:00Z","mergedAt":"2024-04-30T09:00:00Z"},
    {"number":"7","updatedAt":"2024-05-01T09:00:00Z","mergedAt":"2024-05-01T09:00:00Z"},
    {"number":-6,"updatedAt":"2024-05-01T09:00:00Z","mergedAt":"2024-05-01T09:00:00Z"},
    {"number":5.0,"updatedAt":"2024-05-01T09:00:00Z","mergedAt":"2024-05-01T09:00:00Z"},
    {"number":4,"updatedAt":"2024-05-01T08:00:00Z","mergedAt":"2024-05-01T08:00:00Z"}
  ]})");
  const ActivityPage decoded = decode_activity_page(page, "updatedAt", "mergedAt", since);
  EXPECT_FALSE(decoded.stopped);
  EXPECT_EQ(decoded.items, (std::vector<std::pair<std::uint64_t, Time>>{
                               {9, at("2024-05-01T09:30:00Z")}, {4, at("2024-05-01T08:00:00Z")}}));
  // A null nodes member gives an empty page that has not stopped.
  EXPECT_EQ(decode_activity_page(json::parse(R"({"nodes":null})"), "updatedAt", "mergedAt", since),
            ActivityPage{});
}

// A login string wins even when it is empty. With no login, a non-empty email is taken in Unicode
// lower case; after that comes a name string, even an empty one. An author with none of these, a
// null author, a missing or bad date, or a node that is not an object gives no record.
TEST(DecodeCommit, TakesTheIdentityFromLoginThenEmailThenName) {
  const struct {
    const char* node;
    std::optional<CommitRecord> expected;
  } cases[] = {
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z",
           "author":{"email":"A@X.COM","name":"Al","user":{"login":"alice"}}})",
       CommitRecord{"abc", "alice", at("2024-05-01T12:34:56Z")}},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z",
           "author":{"email":"A@X.COM","name":"Al","user":{"login":""}}})",
       CommitRecord{"abc", "", at("2024-05-01T12:34:56Z")}},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z",
           "author":{"email":"Élodie.ÅSE@Example.COM","name":"Élodie","user":null}})",
       CommitRecord{"abc", "élodie.åse@example.com", at("2024-05-01T12:34:56Z")}},
      // A sigma takes its final form only after a letter, whatever the process locale.
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z",
           "author":{"email":"1Σ@X.COM","user":null}})",
       CommitRecord{"abc", "1σ@x.com", at("2024-05-01T12:34:56Z")}},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z",
           "author":{"email":"ΟΔΥΣ@X.COM","user":null}})",
       CommitRecord{"abc", "οδυς@x.com", at("2024-05-01T12:34:56Z")}},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z",
           "author":{"email":"","name":"Carol","user":{"login":null}}})",
       CommitRecord{"abc", "Carol", at("2024-05-01T12:34:56Z")}},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z","author":{"email":"","name":""}})",
       CommitRecord{"abc", "", at("2024-05-01T12:34:56Z")}},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z","author":{"email":"","user":null}})",
       std::nullopt},
      {R"({"oid":"abc","committedDate":"2024-05-01T12:34:56Z","author":null})", std::nullopt},
      {R"({"oid":"abc","committedDate":"not a time","author":{"user":{"login":"alice"}}})",
       std::nullopt},
      {R"({"oid":"abc","author":{"user":{"login":"alice"}}})", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_commit(json::parse(c.node)), c.expected) << c.node;
  }
}

// Without an oid string, the key is the commit time in UTC, keeping a fraction, then a space and
// the identity; 14:34:56.250+02:00 becomes "2024-05-01 12:34:56.250 UTC alice". A non-string oid
// such as 42 counts as none, while an empty oid string is kept as the key.
TEST(DecodeCommit, BuildsAKeyFromTimeAndIdentityWithoutAnOid) {
  const struct {
    const char* node;
    const char* key;
  } cases[] = {
      {R"({"committedDate":"2024-05-01T12:34:56Z","author":{"user":{"login":"alice"}}})",
       "2024-05-01 12:34:56 UTC alice"},
      {R"({"oid":null,"committedDate":"2024-05-01T14:34:56.250+02:00","author":{"user":{"login":"alice"}}})",
       "2024-05-01 12:34:56.250 UTC alice"},
      {R"({"oid":42,"committedDate":"2024-05-01T12:34:56.000000001Z","author":{"name":"Bo B"}})",
       "2024-05-01 12:34:56.000000001 UTC Bo B"},
      {R"({"oid":"","committedDate":"2024-05-01T12:34:56Z","author":{"name":"Bo"}})", ""},
  };
  for (const auto& c : cases) {
    const auto record = decode_commit(json::parse(c.node));
    ASSERT_TRUE(record) << c.node;
    EXPECT_EQ(record->key, c.key);
  }
}

// The node without a date is dropped and the rest keep their order, keyed by oid. A nodes member
// that is not an array gives nothing.
TEST(DecodeCommits, KeepsTheNodesThatGiveARecordInOrder) {
  const json history = json::parse(R"({"nodes":[
    {"oid":"b","committedDate":"2024-05-01T12:00:00Z","author":{"user":{"login":"bob"}}},
    {"oid":"skip","author":{"user":{"login":"bob"}}},
    {"oid":"a","committedDate":"2024-05-01T11:00:00Z","author":{"user":{"login":"alice"}}}
  ]})");
  const auto commits = decode_commits(history);
  ASSERT_EQ(commits.size(), 2U);
  EXPECT_EQ(commits[0].key, "b");
  EXPECT_EQ(commits[1].key, "a");
  EXPECT_TRUE(decode_commits(json::parse(R"({"nodes":"x"})")).empty());
}

// A comparison that is AHEAD or IDENTICAL gives the exact count and the tag's oid; DIVERGED or
// BEHIND gives the count as Branched, with no oid. With no ref, or with a negative aheadBy, the
// count falls back to dates: since.totalCount (4) and the oid of the first commit before. No count
// and no commit before gives 0 with no oid. A null target, a null branch or a null answer gives no
// lag.
TEST(DecodeBuildLag, PrefersTheComparisonAndFallsBackToDates) {
  const std::optional<std::string> tag_oid = "tagsha";
  const char* by_date_target =
      R"("defaultBranchRef":{"target":{"since":{"totalCount":4},"before":{"nodes":[{"oid":"older"}]}}})";
  const struct {
    std::string data;
    std::optional<BuildLag> expected;
  } cases[] = {
      {std::string(R"({"repository":{"ref":{"compare":{"status":"AHEAD","aheadBy":7}},)") +
           by_date_target + "}}",
       BuildLag{7, BuildLagBasis::Exact, "tagsha"}},
      {R"({"repository":{"ref":{"compare":{"status":"IDENTICAL","aheadBy":0}}}})",
       BuildLag{0, BuildLagBasis::Exact, "tagsha"}},
      {R"({"repository":{"ref":{"compare":{"status":"DIVERGED","aheadBy":9}}}})",
       BuildLag{9, BuildLagBasis::Branched, std::nullopt}},
      {R"({"repository":{"ref":{"compare":{"status":"BEHIND","aheadBy":0}}}})",
       BuildLag{0, BuildLagBasis::Branched, std::nullopt}},
      {std::string(R"({"repository":{"ref":null,)") + by_date_target + "}}",
       BuildLag{4, BuildLagBasis::ByDate, "older"}},
      {std::string(R"({"repository":{"ref":{"compare":{"status":"AHEAD","aheadBy":-1}},)") +
           by_date_target + "}}",
       BuildLag{4, BuildLagBasis::ByDate, "older"}},
      {R"({"repository":{"ref":null,"defaultBranchRef":{"target":{"before":{"nodes":[]}}}}})",
       BuildLag{0, BuildLagBasis::ByDate, std::nullopt}},
      {R"({"repository":{"ref":null,"defaultBranchRef":{"target":null}}})", std::nullopt},
      {R"({"repository":{"ref":null,"defaultBranchRef":null}})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_build_lag(json::parse(c.data), tag_oid), c.expected) << c.data;
  }
}

// A non-object node still yields a default release, so three nodes give three releases. Assets
// fill in an empty name and a count of 0 for a missing name, a negative count or a non-object
// entry. The remaining rate limit reads only as an unsigned count, so -1 gives no value.
TEST(DecodeReleases, ReadsEveryNodeInOrderWithDefaultsForWhatIsMissing) {
  const json connection = json::parse(R"({"nodes":[
    {"tagName":"v2.0.0","isDraft":false,"isPrerelease":true,"publishedAt":"2024-05-01T12:00:00Z",
     "createdAt":"2024-05-01T11:00:00+00:00","tagCommit":{"oid":"abc","committedDate":"2024-05-01T10:00:00Z"},
     "releaseAssets":{"nodes":[{"name":"app.zip","downloadCount":12},{"downloadCount":-3},"x"]}},
    {"tagName":"draft","isDraft":true,"publishedAt":null,"tagCommit":null},
    7
  ]})");
  const auto releases = decode_releases(connection);
  ASSERT_EQ(releases.size(), 3U);
  Release first;
  first.tag_name = "v2.0.0";
  first.prerelease = true;
  first.published_at = at("2024-05-01T12:00:00Z");
  first.created_at = at("2024-05-01T11:00:00Z");
  first.tag_commit_oid = "abc";
  first.tag_committed_at = at("2024-05-01T10:00:00Z");
  first.assets = {{"app.zip", 12}, {"", 0}, {"", 0}};
  EXPECT_EQ(releases[0], first);
  Release draft;
  draft.tag_name = "draft";
  draft.draft = true;
  EXPECT_EQ(releases[1], draft);
  EXPECT_EQ(releases[2], Release{});
  EXPECT_EQ(decode_rate_limit_remaining(json::parse(R"({"rateLimit":{"remaining":4321}})")), 4321U);
  EXPECT_EQ(decode_rate_limit_remaining(json::parse(R"({"rateLimit":{"remaining":-1}})")),
            std::nullopt);
}

// ---- decode_repo_stats ----

class RepoStatsTest : public ::testing::Test {
 protected:
  // A fixed now makes every window and age below reproducible.
  const Time now = at("2024-05-01T12:00:00Z");

  // A release published at the given time, whose tag commit is an hour older.
  static Release release_at(Time published) {
    Release r;
    r.tag_name = "v1.4.2";
    r.published_at = published;
    r.created_at = published;
    r.tag_commit_oid = "tagsha";
    r.tag_committed_at = published - hours(1);
    r.assets = {{"app.zip", 10}};
    return r;
  }

  // An issue that scores 48 + the engagement of `comments`, never critical.
  json broken_issue(std::uint64_t number, std::uint64_t comments) const {
    return {{"number", number},
            {"title", "Export broken " + std::to_string(number)},
            {"createdAt", format_time(now - hours(2))},
            {"updatedAt", format_time(now - hours(1))},
            {"authorAssociation", "NONE"},
            {"comments", {{"totalCount", comments}}},
            {"labels", {{"nodes", json::array({{{"name", "bug"}}})}}}};
  }

  // A critical issue scoring 35: crash (40), stale (-5), from a member, old.
  json stale_crash(std::uint64_t number) const {
    return {{"number", number},
            {"title", "Crash " + std::to_string(number)},
            {"createdAt", format_time(now - hours(24 * 60))},
            {"updatedAt", format_time(now - hours(24 * 40))},
            {"authorAssociation", "MEMBER"}};
  }

  // Passes the fixed now and leaves every other input empty unless a test gives it.
  RepoStats decode(const json& data, const std::vector<Release>& releases = {},
                   const std::optional<BuildLag>& since_build = std::nullopt,
                   const std::vector<std::string>& contributors = {},
                   const std::vector<CommitEntry>& commits = {}, const ActivityDates& dates = {}) {
    return decode_repo_stats(data, releases, since_build, contributors, commits, dates, now);
  }
};

// None of these answers has a usable repository object, so each gives zero counts and no dates.
// All eight windows still exist with empty activity. Their order is plain string order, which puts
// "12h" before "1d".
TEST_F(RepoStatsTest, AnEmptyAnswerGivesZerosAndEveryWindow) {
  for (const char* data : {"{}", "null", R"({"repository":null})", R"({"repository":[]})"}) {
    const RepoStats stats = decode(json::parse(data));
    EXPECT_EQ(stats.open_prs, 0U);
    EXPECT_FALSE(stats.last_commit_at);
    EXPECT_THAT(stats.recent, ElementsAre(Key("10m"), Key("12h"), Key("1d"), Key("1h"), Key("30m"),
                                          Key("4h"), Key("7d"), Key("all")))
        << data;
    for (const auto& [id, activity] : stats.recent) {
      EXPECT_EQ(activity, Activity{}) << id;
    }
    EXPECT_TRUE(stats.urgent.empty());
    EXPECT_EQ(stats.urgency, 0.0);
    EXPECT_EQ(stats.critical_issues, 0U);
    EXPECT_FALSE(stats.icon_oid);
    EXPECT_FALSE(stats.latest_build);
  }
}

// openIssues given as the string "5" reads as 0, and an empty newestPr list gives no date.
// 00:00+02:00 on 04-30 is 22:00 UTC on 04-29. The "all" window takes its commits from the branch
// history total and its PR and issue counts from the totals, with no people.
TEST_F(RepoStatsTest, ReadsCountsAndNewestDates) {
  const json data = json::parse(R"({"repository":{
    "openPrs":{"totalCount":3},"allPrs":{"totalCount":40},"mergedPrs":{"totalCount":30},
    "openIssues":{"totalCount":"5"},"allIssues":{"totalCount":50},
    "oldestOpenPr":{"nodes":[{"createdAt":"2024-01-01T00:00:00Z"}]},
    "newestPr":{"nodes":[]},
    "newestIssue":{"nodes":[{"createdAt":"2024-04-30T00:00:00+02:00"}]},
    "defaultBranchRef":{"name":"main","target":{"all":{"totalCount":900,
      "nodes":[{"committedDate":"2024-05-01T11:00:00Z"}]}}}},
    "rateLimit":{"remaining":100}})");
  const RepoStats stats = decode(data);
  EXPECT_EQ(stats.open_prs, 3U);
  EXPECT_EQ(stats.open_issues, 0U);
  EXPECT_EQ(stats.oldest_open_pr_at, at("2024-01-01T00:00:00Z"));
  EXPECT_FALSE(stats.newest_pr_at);
  EXPECT_EQ(stats.last_issue_at, at("2024-04-29T22:00:00Z"));
  EXPECT_EQ(stats.last_commit_at, at("2024-05-01T11:00:00Z"));
  EXPECT_EQ(stats.recent.at("all"), (Activity{900, 40, 30, 50, 0}));
}

// Activity runs commits, PRs opened, PRs merged, issues opened, people. For 10m, alias c0 gives 2
// commits; the PR opened exactly at the start counts, the one a nanosecond earlier does not, and
// only alice's commit falls inside, so one person. For 4h, c3 gives 5, all three PRs count, and
// alice and bob make two people. 12h counts no commits, but the merge 5 hours ago falls in it. c6
// holds the string "9", which reads as 0. In "all", alice, bob and dave plus author carol give 4.
TEST_F(RepoStatsTest, CountsWindowActivityFromTheGivenDatesAtOrAfterTheStart) {
  const json data = json::parse(R"({"repository":{"defaultBranchRef":{"target":{
    "c0":{"totalCount":2},"c3":{"totalCount":5},"c6":{"totalCount":"9"}}}}})");
  const Time start_10m = now - minutes(10);
  const std::vector<CommitEntry> commits = {
      {start_10m, "alice"},
      {start_10m - seconds(1), "bob"},
      {now - hours(3), "alice"},
      {now - hours(24 * 30), "carol"},
  };
  ActivityDates dates;
  dates.prs_opened = {start_10m, start_10m - std::chrono::nanoseconds(1), now - hours(2)};
  dates.prs_merged = {now - hours(5)};
  dates.issues_opened = {now};
  const RepoStats stats = decode(data, {}, std::nullopt, {"alice", "bob", "dave"}, commits, dates);

  EXPECT_EQ(stats.recent.at("10m"), (Activity{2, 1, 0, 1, 1}));
  EXPECT_EQ(stats.recent.at("4h"), (Activity{5, 3, 0, 1, 2}));
  EXPECT_EQ(stats.recent.at("12h"), (Activity{0, 3, 1, 1, 2}));
  EXPECT_EQ(stats.recent.at("7d").commits, 0U);
  // Contributors and commit authors together, without any time limit.
  EXPECT_EQ(stats.recent.at("all").people, 4U);
}

// A release adds a ninth window, "release", which starts at its publish time. The issue a second
// earlier is left out and those at or after it count, giving 2. Its commits come from the cr alias
// (15) unless a build lag is given, whose count (12) takes over. A missing alias gives 0 commits.
// With no release there is no such window, though since_build is still kept.
TEST_F(RepoStatsTest, TheReleaseWindowFollowsTheLatestBuild) {
  const Time published = now - hours(24 * 30);
  const std::vector<Release> releases = {release_at(published)};
  ActivityDates dates;
  dates.issues_opened = {published - seconds(1), published, now};
  const json with_alias =
      json::parse(R"({"repository":{"defaultBranchRef":{"target":{"cr":{"totalCount":15}}}}})");

  const RepoStats counted = decode(with_alias, releases, std::nullopt, {}, {}, dates);
  EXPECT_EQ(counted.latest_build, "v1.4.2");
  EXPECT_EQ(counted.recent.size(), 9U);
  EXPECT_EQ(counted.recent.at("release"), (Activity{15, 0, 0, 2, 0}));

  const BuildLag lag{12, BuildLagBasis::Exact, "tagsha"};
  const RepoStats lagged = decode(with_alias, releases, lag, {}, {}, dates);
  EXPECT_EQ(lagged.recent.at("release"), (Activity{12, 0, 0, 2, 0}));
  EXPECT_EQ(lagged.since_build, lag);

  // Without the alias in the answer the window still exists.
  const RepoStats missing_alias = decode(json::object(), releases, std::nullopt, {}, {}, dates);
  EXPECT_EQ(missing_alias.recent.at("release").commits, 0U);

  const RepoStats no_release = decode(with_alias, {}, lag, {}, {}, dates);
  EXPECT_EQ(no_release.recent.count("release"), 0U);
  EXPECT_EQ(no_release.since_build, lag);
}

// Twenty-one bug issues each score 48 plus the engagement of their comments, above the 35 of the
// four stale crashes. So the twenty kept are all bug issues, and the crashes count only as
// critical. urgency is the sum of the five best scores, and the fifth scores strictly above the
// sixth.
TEST_F(RepoStatsTest, KeepsTheBestTwentyAndSumsTheBestFive) {
  json recent = json::array();
  for (std::uint64_t n = 1; n <= 21; ++n) {
    recent.push_back(broken_issue(n, n));
  }
  for (std::uint64_t n = 101; n <= 104; ++n) {
    recent.push_back(stale_crash(n));
  }
  // Scores nothing: a member's old, quiet issue without bug words.
  recent.push_back({{"number", 200},
                    {"title", "Tidy up"},
                    {"authorAssociation", "MEMBER"},
                    {"createdAt", format_time(now - hours(24 * 10))}});
  const json data = {{"repository", {{"recentOpen", {{"nodes", recent}}}}}};

  const RepoStats stats = decode(data);

  ASSERT_EQ(stats.urgent.size(), 20U);
  // All four critical issues rank below the twenty kept, yet they are counted.
  EXPECT_EQ(stats.critical_issues, 4U);
  for (const UrgentIssue& issue : stats.urgent) {
    EXPECT_LE(issue.number, 21U);
    EXPECT_GT(issue.score, 35.0);
  }
  EXPECT_TRUE(
      std::is_sorted(stats.urgent.begin(), stats.urgent.end(),
                     [](const UrgentIssue& a, const UrgentIssue& b) { return a.score > b.score; }));
  double top_five = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    top_five += stats.urgent[i].score;
  }
  EXPECT_EQ(stats.urgency, top_five);
  EXPECT_GT(stats.urgent[4].score, stats.urgent[5].score);
}

// Issue 7 appears in both lists but is scored once, keeping the recentOpen copy whose title is
// "Crash 7". Two issues of 35 each sum to 70, since fewer than five are there to sum, and both
// count as critical.
TEST_F(RepoStatsTest, ScoresAnIssueInBothListsOnceAndSumsFewerThanFive) {
  json hot_copy = stale_crash(7);
  hot_copy["title"] = "Quiet title";
  const json data = {{"repository",
                      {{"recentOpen", {{"nodes", json::array({stale_crash(7)})}}},
                       {"hotOpen", {{"nodes", json::array({hot_copy, stale_crash(8)})}}}}}};
  const RepoStats stats = decode(data);
  ASSERT_EQ(stats.urgent.size(), 2U);
  EXPECT_EQ(stats.urgent[0].title, "Crash 7");
  EXPECT_EQ(stats.urgent[1].number, 8U);
  EXPECT_EQ(stats.urgency, 70.0);
  EXPECT_EQ(stats.critical_issues, 2U);
}

// The first entry whose name is a string ending in lower-case ".png" decides the icon, so
// "logo.PNG" is passed over. If that entry's oid is null there is no icon, even when a later png
// has one. Non-string names and non-object entries are skipped, and entries that are not an array
// give nothing.
TEST_F(RepoStatsTest, TakesTheIconFromTheFirstPngEntryOnly) {
  const struct {
    const char* entries;
    std::optional<std::string> oid;
  } cases[] = {
      {R"([{"name":"logo.PNG","oid":"1"},{"name":"icon.png","oid":"2"},{"name":"app.png","oid":"3"}])",
       "2"},
      {R"([{"name":"icon.png","oid":null},{"name":"app.png","oid":"3"}])", std::nullopt},
      {R"([{"name":7,"oid":"1"},"x",{"name":"a.png","oid":"4"}])", "4"},
      {R"([{"name":"app.svg","oid":"1"}])", std::nullopt},
      {R"({"name":"app.png","oid":"1"})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    const json data = {{"repository", {{"icon", {{"entries", json::parse(c.entries)}}}}}};
    EXPECT_EQ(decode(data).icon_oid, c.oid) << c.entries;
  }
}

}  // namespace
}  // namespace mirel
