/*
 * Tests fetch_repo, fetch_contributors, contributor_identity and fetch_icon against FakeGitHub,
 * which holds FakeRepo records and records each request by route. Helper functions fill a
 * repository with items spaced back from a chosen newest time. The FetchRepo fixture owns the
 * server and a client built from the server's client options, and sent() picks out the recorded
 * requests of one route. The tests pin down the number of requests per route, how cursors chain,
 * where the history horizon lies, and which activity connections each request asks for. They also
 * check that the RawActivity passed in changes only when the whole fetch succeeds, with faults
 * injected per route driving the failure cases.
 */
#include "mirel/github/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "fake_github.h"
#include "mirel/github/queries.h"

namespace mirel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeGitHub;
using testing::FakeRepo;
using testing::Fault;
using testing::RecordedRequest;
using testing::Route;

constexpr auto DAY = std::chrono::hours(24);
// NOW is midday on whole seconds, so time texts derived from it carry no fraction unless a test
// adds one.
const Time NOW = Time(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)) + 12h;

FakeRepo empty_repo() {
  // Besides owner, name and a remaining rate limit of 4321, the helper adds nothing, so each test
  // adds exactly the items it needs.
  FakeRepo repo;
  repo.owner = "octo";
  repo.name = "demo";
  repo.rate_limit_remaining = 4321;
  return repo;
}

// One release a minute before `newest`, going back; each with one download.
void add_releases(FakeRepo& repo, std::size_t count, Time newest) {
  // Tags count down from the newest, so the newest (i = 0) is "v<count>". For example, count 60
  // gives v60 at `newest` and v1 59 minutes earlier.
  for (std::size_t i = 0; i < count; ++i) {
    testing::FakeRelease release;
    release.tag_name = "v" + std::to_string(count - i);
    release.created_at = newest - std::chrono::minutes(i);
    release.published_at = release.created_at;
    release.assets.push_back({"app.zip", 1});
    repo.releases.push_back(release);
  }
}

// Oids continue from the commits already present, so a second call never repeats a "c<n>". Authors
// cycle over seven names. With newest NOW - 1min and step 1h, c0 lies at NOW - 1min and c1 at NOW
// - 1h1min.
void add_commits(FakeRepo& repo, std::size_t count, Time newest, std::chrono::seconds step) {
  const std::size_t first = repo.commits.size();
  for (std::size_t i = 0; i < count; ++i) {
    repo.commits.push_back({"c" + std::to_string(first + i), newest - i * step,
                            "dev" + std::to_string(i % 7), "d@example.com", "Dev"});
  }
}

// Numbers continue from the pulls already present, starting at 1. A pull is open unless `merged`,
// in which case it is closed with its merge time equal to its creation time.
void add_pulls(FakeRepo& repo, std::size_t count, Time newest, std::chrono::seconds step,
               bool merged = false) {
  const std::size_t first = repo.pulls.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Time created = newest - i * step;
    testing::FakePull pull{first + i + 1, created, created, std::nullopt, !merged};
    if (merged) pull.merged_at = created;
    repo.pulls.push_back(pull);
  }
}

// Issue numbers start at 10000 plus the issues already present, and each issue's update time
// equals its creation time.
void add_issues(FakeRepo& repo, std::size_t count, Time newest, std::chrono::seconds step) {
  const std::size_t first = repo.issues.size();
  for (std::size_t i = 0; i < count; ++i) {
    testing::FakeIssue issue;
    issue.number = 10'000 + first + i;
    issue.title = "issue";
    issue.created_at = newest - i * step;
    issue.updated_at = issue.created_at;
    repo.issues.push_back(issue);
  }
}

// A repository whose fetch sends every kind of query, the build lag included.
FakeRepo repo_asking_everything() {
  FakeRepo repo = empty_repo();
  add_commits(repo, 20, NOW - 1min, 1h);
  add_pulls(repo, 20, NOW - 2min, 1h, true);
  add_issues(repo, 20, NOW - 3min, 1h);
  testing::FakeRelease release;
  release.tag_name = "v1";
  release.created_at = NOW - 2 * DAY;
  release.published_at = release.created_at;
  release.tag_commit_oid = "c5";
  release.tag_committed_at = NOW - 1min - 5h;
  repo.releases.push_back(release);
  repo.contributors.push_back({{"login", "a"}});
  return repo;
}

class FetchRepo : public ::testing::Test {
 protected:
  // Keeps only the recorded requests whose route matches, in the order requests() yields them.
  std::vector<RecordedRequest> sent(Route route) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.route == route) out.push_back(std::move(r));
    }
    return out;
  }

  // `raw` is the record that a successful fetch updates in place.
  Result<RepoFetch, GitHubError> fetch(std::string_view slug, Time now, RawActivity& raw) {
    return fetch_repo(client_, slug, now, raw);
  }

  FakeGitHub server_;
  // The token "tok" reappears in the Bearer header checked by the contributors test.
  GitHubClient client_ = GitHubClient::create("tok", server_.client_options()).value();
};

// A slug without a slash fails before any request is sent. A slug with two slashes splits at the
// first one, so the name keeps "demo/extra", and its slash passes into the REST path as it stands.
TEST_F(FetchRepo, SlugSplitsAtTheFirstSlash) {
  RawActivity raw;
  EXPECT_EQ(fetch("octodemo", NOW, raw), fail(GitHubError::other("bad repo octodemo")));
  EXPECT_EQ(server_.count(Route::Any), 0u);

  FakeRepo repo = empty_repo();
  repo.name = "demo/extra";
  repo.contributors.push_back({{"login", "a"}});
  server_.add_repo(repo);
  ASSERT_TRUE(fetch("octo/demo/extra", NOW, raw));
  const auto releases = sent(Route::Releases);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].variables["owner"], "octo");
  EXPECT_EQ(releases[0].variables["name"], "demo/extra");
  EXPECT_EQ(sent(Route::Contributors).at(0).target,
            "/repos/octo/demo/extra/contributors?per_page=100&anon=1&page=1");
}

// A missing repository costs exactly one request, and the record keeps its earlier fetch time and
// activity unchanged.
TEST_F(FetchRepo, UnknownRepositoryIsNotFoundAfterOneRequest) {
  RawActivity raw;
  raw.fetched_at = NOW - 1h;
  raw.prs_opened[7] = NOW - 2h;
  const RawActivity before = raw;
  EXPECT_EQ(fetch("octo/missing", NOW, raw), fail(GitHubError::not_found()));
  EXPECT_EQ(server_.count(Route::Any), 1u);
  EXPECT_EQ(raw, before);
}

TEST_F(FetchRepo, ReleasesArePagedByFiftyAtMostTwentyTimes) {
  struct Case {
    std::size_t releases;
    std::size_t requests;
    std::uint64_t downloads_total;
  };
  // Each case is {releases, expected requests, expected downloads}. Zero releases still cost one
  // request, 50 fit in one page, and 60 need two. 1200 would need 24 pages, but paging stops at
  // 20, so only 1000 releases, each with one download, are counted.
  for (const Case c : {Case{0, 1, 0}, Case{50, 1, 50}, Case{60, 2, 60}, Case{1200, 20, 1000}}) {
    FakeRepo repo = empty_repo();
    add_releases(repo, c.releases, NOW - 2 * DAY);
    server_.add_repo(repo);
    server_.clear_requests();
    RawActivity raw;
    const auto fetched = fetch("octo/demo", NOW, raw);
    ASSERT_TRUE(fetched) << github_error_text(fetched.error());
    const auto requests = sent(Route::Releases);
    ASSERT_EQ(requests.size(), c.requests) << c.releases;
    EXPECT_EQ(fetched->stats.downloads_total, c.downloads_total) << c.releases;
    // The first request sends "after" as an explicit null, and each later request sends a text
    // cursor that differs from the one before it.
    EXPECT_TRUE(requests[0].variables.contains("after"));
    EXPECT_TRUE(requests[0].variables["after"].is_null());
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_TRUE(requests[i].variables["after"].is_string()) << i;
      EXPECT_NE(requests[i].variables["after"], requests[i - 1].variables["after"]);
    }
    if (c.releases > 0) {
      // The latest build is the newest release, v<count>, which the first page always holds, even
      // when paging is cut short.
      EXPECT_EQ(fetched->stats.latest_build, "v" + std::to_string(c.releases));
    }
  }
}

TEST_F(FetchRepo, WithoutReleasesTheRecordCoversAWeek) {
  FakeRepo repo = empty_repo();
  add_commits(repo, 3, NOW - 1h, 1h);
  server_.add_repo(repo);
  RawActivity raw;
  const auto fetched = fetch("octo/demo", NOW, raw);
  ASSERT_TRUE(fetched) << github_error_text(fetched.error());

  // With no release, the stats query has a "c6" history alias but no "cr" one, and no build lag
  // request is made.
  const auto stats_query = json::parse(sent(Route::Stats).at(0).body)["query"].get<std::string>();
  EXPECT_NE(stats_query.find("c6: history("), std::string::npos);
  EXPECT_EQ(stats_query.find("cr: history("), std::string::npos);
  EXPECT_EQ(server_.count(Route::BuildLag), 0u);
  EXPECT_EQ(fetched->stats.since_build, std::nullopt);
  EXPECT_EQ(fetched->rate_limit_remaining, 4321u);
  EXPECT_EQ(fetched->stats.recent.count("release"), 0u);

  // The history horizon falls seven days before NOW. A cold fetch sets fetched_at and full_at to
  // NOW.
  EXPECT_EQ(sent(Route::History).at(0).variables["since"], "2024-04-24T12:00:00Z");
  EXPECT_EQ(raw.covers_from, NOW - 7 * DAY);
  EXPECT_EQ(raw.fetched_at, NOW);
  EXPECT_EQ(raw.full_at, NOW);
  EXPECT_EQ(raw.commits.size(), 3u);
}

TEST_F(FetchRepo, AnOlderLatestReleaseMovesTheHorizonAndAsksForTheBuildLag) {
  FakeRepo repo = empty_repo();
  // Commit c_i lies at NOW - 1h - i days.
  add_commits(repo, 40, NOW - 1h, DAY);  // one a day, back beyond the release
  testing::FakeRelease release;
  release.tag_name = "v1.0";
  // The extra 500 ms checks the flooring: the history horizon NOW - 30d - 500ms is sent as
  // 11:59:59 rather than rounded up.
  release.created_at = NOW - 30 * DAY - 500ms;
  release.published_at = release.created_at;
  release.tag_commit_oid = "c30";  // 30 days and an hour back, on the branch
  release.tag_committed_at = NOW - 1h - 30 * DAY;
  repo.releases.push_back(release);
  server_.add_repo(repo);

  RawActivity raw;
  const auto fetched = fetch("octo/demo", NOW, raw);
  ASSERT_TRUE(fetched) << github_error_text(fetched.error());
  const auto build_lag = sent(Route::BuildLag);
  ASSERT_EQ(build_lag.size(), 1u);
  // "at" is the tag commit's time, NOW - 1h - 30d, at 11:00:00.
  EXPECT_EQ(build_lag[0].variables, (json{{"owner", "octo"},
                                          {"name", "demo"},
                                          {"branch", "main"},
                                          {"tag", "refs/tags/v1.0"},
                                          {"at", "2024-04-01T11:00:00Z"}}));
  ASSERT_TRUE(fetched->stats.since_build);
  // The lag counts c0 to c29, the thirty commits made after the tagged c30.
  EXPECT_EQ(fetched->stats.since_build->commits, 30u);
  EXPECT_EQ(fetched->stats.since_build->basis, BuildLagBasis::Exact);

  EXPECT_EQ(raw.covers_from, *release.published_at);
  EXPECT_EQ(sent(Route::History).at(0).variables["since"], "2024-04-01T11:59:59Z");
  // c29, at NOW - 1h - 29d, is inside the horizon; c30 is an hour before it and falls outside.
  EXPECT_EQ(raw.commits.size(), 30u);  // those at or after the horizon
}

TEST_F(FetchRepo, NoBuildLagWithoutTagCommitDateOrDefaultBranch) {
  // Each case lacks one thing the build lag needs. With has_branch the default branch exists but
  // the tag has no commit time; without it the tag has a commit time but the default branch is
  // cleared.
  for (const bool has_branch : {true, false}) {
    FakeRepo repo = empty_repo();
    if (!has_branch) repo.default_branch.clear();
    testing::FakeRelease release;
    release.tag_name = "v1";
    release.created_at = NOW - DAY;
    release.published_at = release.created_at;
    release.tag_commit_oid = "abc";
    if (!has_branch) release.tag_committed_at = NOW - DAY;
    repo.releases.push_back(release);
    server_.add_repo(repo);
    server_.clear_requests();
    RawActivity raw;
    const auto fetched = fetch("octo/demo", NOW, raw);
    ASSERT_TRUE(fetched) << github_error_text(fetched.error());
    EXPECT_EQ(server_.count(Route::BuildLag), 0u) << has_branch;
    EXPECT_EQ(fetched->stats.since_build, std::nullopt) << has_branch;
  }
}

// The three flags of each activity request, in request order.
std::vector<std::array<bool, 3>> activity_flags(const std::vector<RecordedRequest>& requests) {
  std::vector<std::array<bool, 3>> flags;
  for (const auto& r : requests) {
    flags.push_back({r.variables.at("opened").get<bool>(), r.variables.at("merged").get<bool>(),
                     r.variables.at("issues").get<bool>()});
  }
  return flags;
}

// The first request asks for all three connections. "opened" reaches the pull older than the
// horizon and "merged" has nothing to page, so only "issues" remains for the second request, which
// fetches the last 50 of the 150 issues.
TEST_F(FetchRepo, AConnectionThatStopsDropsOutOfLaterRequests) {
  FakeRepo repo = empty_repo();
  add_pulls(repo, 5, NOW - 1h, 1h);
  add_pulls(repo, 1, NOW - 8 * DAY, 1h);  // older than the horizon: "opened" stops here
  add_issues(repo, 150, NOW - 1min, 1h);  // two pages
  server_.add_repo(repo);

  RawActivity raw;
  ASSERT_TRUE(fetch("octo/demo", NOW, raw));
  const auto requests = sent(Route::Activity);
  using Flags = std::array<bool, 3>;
  ASSERT_EQ(activity_flags(requests),
            (std::vector<Flags>{{true, true, true}, {false, false, true}}));
  EXPECT_TRUE(requests[0].variables["issuesAfter"].is_null());
  EXPECT_TRUE(requests[1].variables["issuesAfter"].is_string());
  // The pull older than the horizon is not kept.
  EXPECT_EQ(raw.prs_opened.size(), 5u);
  EXPECT_EQ(raw.issues_opened.size(), 150u);
}

// On the cold fetch, 150 commits take two history pages. The 250 open pulls plus 10 merged ones
// make 260 opened pulls, which take three "opened" pages while merged and issues finish on the
// first. The warm fetch, a minute later, adds one of each item.
TEST_F(FetchRepo, WarmFetchAsksOnlyForWhatIsNew) {
  FakeRepo repo = empty_repo();
  add_commits(repo, 150, NOW - 1min, 1h);
  add_pulls(repo, 250, NOW - 2min, 30min);
  add_pulls(repo, 10, NOW - 3min, 1h, /*merged=*/true);
  add_issues(repo, 30, NOW - 4min, 2h);
  server_.add_repo(repo);

  RawActivity raw;
  const auto cold = fetch("octo/demo", NOW, raw);
  ASSERT_TRUE(cold);
  using Flags = std::array<bool, 3>;
  EXPECT_EQ(sent(Route::History).size(), 2u);
  EXPECT_EQ(activity_flags(sent(Route::Activity)),
            (std::vector<Flags>{{true, true, true}, {true, false, false}, {true, false, false}}));
  EXPECT_EQ(raw.commits.size(), 150u);
  EXPECT_EQ(raw.prs_opened.size(), 260u);
  EXPECT_EQ(raw.prs_merged.size(), 10u);
  EXPECT_EQ(raw.full_at, NOW);

  server_.edit_repo("octo/demo", [](FakeRepo& r) {
    add_commits(r, 1, NOW + 30s, 1s);
    add_pulls(r, 1, NOW + 20s, 1s);
    add_issues(r, 1, NOW + 10s, 1s);
  });
  server_.clear_requests();
  const Time later = NOW + 60s;
  const auto warm = fetch("octo/demo", later, raw);
  ASSERT_TRUE(warm) << github_error_text(warm.error());

  const auto history = sent(Route::History);
  ASSERT_EQ(history.size(), 1u);
  // The warm history request starts ten minutes before the previous fetch time, NOW, instead of at
  // the seven-day horizon.
  EXPECT_EQ(history[0].variables["since"], "2024-05-01T11:50:00Z");
  EXPECT_EQ(activity_flags(sent(Route::Activity)), (std::vector<Flags>{{true, true, true}}));
  // Releases and contributors are asked for again once on the warm fetch, since the request log
  // was cleared before it.
  EXPECT_EQ(server_.count(Route::Releases), 1u);
  EXPECT_EQ(server_.count(Route::Contributors), 1u);
  EXPECT_EQ(raw.commits.size(), 151u);
  EXPECT_EQ(raw.prs_opened.size(), 261u);
  EXPECT_EQ(raw.issues_opened.size(), 31u);
  // full_at stays at the cold fetch time, while fetched_at and covers_from move with `later`.
  EXPECT_EQ(raw.full_at, NOW);
  EXPECT_EQ(raw.fetched_at, later);
  EXPECT_EQ(raw.covers_from, later - 7 * DAY);
  // Cold "10m" window: the open pull at NOW - 2min and the merged one at NOW - 3min. Warm, from
  // NOW - 9min: those two plus the new one at NOW + 20s.
  EXPECT_EQ(cold->stats.recent.at("10m").prs_opened, 2u);
  EXPECT_EQ(warm->stats.recent.at("10m").prs_opened, 3u);
}

// Items a minute apart reach back about two days, well inside the seven-day horizon, so only the
// cap of thirty requests of a hundred items ends paging, at 3000.
TEST_F(FetchRepo, HistoryAndActivityStopAfterThirtyRequests) {
  FakeRepo repo = empty_repo();
  add_commits(repo, 3100, NOW - 1s, 1min);
  add_pulls(repo, 3100, NOW - 1s, 1min);
  server_.add_repo(repo);
  RawActivity raw;
  ASSERT_TRUE(fetch("octo/demo", NOW, raw));
  EXPECT_EQ(server_.count(Route::History), 30u);
  EXPECT_EQ(server_.count(Route::Activity), 30u);
  EXPECT_EQ(raw.commits.size(), 3000u);
  EXPECT_EQ(raw.prs_opened.size(), 3000u);
}

TEST_F(FetchRepo, AFailedRequestLeavesTheRecordUntouched) {
  server_.add_repo(repo_asking_everything());

  RawActivity raw;
  ASSERT_TRUE(fetch("octo/demo", NOW, raw));
  const RawActivity before = raw;
  server_.edit_repo("octo/demo", [](FakeRepo& r) {
    add_commits(r, 1, NOW + 30s, 1s);
    add_pulls(r, 1, NOW + 30s, 1s, true);
    add_issues(r, 1, NOW + 30s, 1s);
  });

  // The failures are: a server error on each route in turn, a GraphQL rate-limit answer on
  // activity, and a success status whose body is not JSON on contributors.
  const Fault server_error = Fault::http(500, R"({"message":"Server Error"})");
  const std::pair<Route, Fault> failures[] = {
      {Route::Releases, server_error},
      {Route::Stats, server_error},
      {Route::BuildLag, server_error},
      {Route::History, server_error},
      {Route::Activity, server_error},
      {Route::Contributors, server_error},
      {Route::Activity, Fault::graphql_rate_limited()},
      {Route::Contributors, Fault::http(200, "not json")},
  };
  for (const auto& [route, fault] : failures) {
    server_.inject(route, fault);
    const auto failed = fetch("octo/demo", NOW + 60s, raw);
    EXPECT_FALSE(failed) << static_cast<int>(route);
    // Even though the repository has new items, the record must match the state after the cold
    // fetch.
    EXPECT_EQ(raw, before) << static_cast<int>(route);
  }
  // With no fault left, the fetch succeeds and picks up the added commit.
  ASSERT_TRUE(fetch("octo/demo", NOW + 60s, raw));
  EXPECT_EQ(raw.commits.size(), before.commits.size() + 1);
  EXPECT_EQ(raw.fetched_at, NOW + 60s);
}

// A success status whose answer has no usable repository object fails the fetch with
// its own text, whatever query it answers; it never reads as a repository without
// activity.
struct Envelope {
  // The case name, used in the test name.
  std::string name;
  // The body served with a success status.
  std::string body;
  // The exact error text expected.
  std::string text;
};

const Envelope ENVELOPES[] = {
    {"no_data", R"({"other":1})", "GitHub: unusable answer: no data"},
    {"null_data", R"({"data":null})", "GitHub: unusable answer: no data"},
    {"answer_not_an_object", "[1,2]", "GitHub: unusable answer: no data"},
    {"data_a_number", R"({"data":1})", "GitHub: unusable answer: data is not an object"},
    {"data_an_array", R"({"data":[]})", "GitHub: unusable answer: data is not an object"},
    {"no_repository", R"({"data":{}})", "GitHub: unusable answer: no repository object"},
    {"null_repository", R"({"data":{"repository":null}})",
     "GitHub: unusable answer: no repository object"},
    {"repository_an_array", R"({"data":{"repository":[]}})",
     "GitHub: unusable answer: no repository object"},
    {"repository_a_text", R"({"data":{"repository":"octo/demo"}})",
     "GitHub: unusable answer: no repository object"},
};

// The five GraphQL routes, each paired with its test-name part; contributors is not among them.
const std::pair<Route, std::string_view> QUERY_ROUTES[] = {
    {Route::Releases, "releases"}, {Route::Stats, "stats"},       {Route::BuildLag, "build_lag"},
    {Route::History, "history"},   {Route::Activity, "activity"},
};

// The parameter is a pair of indices, one into QUERY_ROUTES and one into ENVELOPES.
class UnusableAnswer : public FetchRepo,
                       public ::testing::WithParamInterface<std::tuple<std::size_t, std::size_t>> {
};

TEST_P(UnusableAnswer, FailsTheFetchAndLeavesTheRecord) {
  const auto [route_index, envelope_index] = GetParam();
  const Route route = QUERY_ROUTES[route_index].first;
  const Envelope& envelope = ENVELOPES[envelope_index];
  server_.add_repo(repo_asking_everything());
  RawActivity raw;
  ASSERT_TRUE(fetch("octo/demo", NOW, raw));
  const RawActivity before = raw;

  // The cold fetch made the only Contributors request, so a count of one afterwards shows the
  // failed fetch stopped before reaching contributors.
  server_.inject(route, Fault::http(200, envelope.body));
  const auto failed = fetch("octo/demo", NOW + 60s, raw);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, GitHubErrorKind::Other);
  EXPECT_EQ(github_error_text(failed.error()), envelope.text);
  EXPECT_EQ(raw, before);
  EXPECT_EQ(server_.count(Route::Contributors), 1u) << "the failed fetch went on";
}

// Combine yields every route with every envelope, 5 × 9 = 45 cases, each named route_envelope,
// such as "stats_null_data".
INSTANTIATE_TEST_SUITE_P(EveryQuery, UnusableAnswer,
                         ::testing::Combine(::testing::Range<std::size_t>(0,
                                                                          std::size(QUERY_ROUTES)),
                                            ::testing::Range<std::size_t>(0, std::size(ENVELOPES))),
                         [](const ::testing::TestParamInfo<UnusableAnswer::ParamType>& info) {
                           return std::string(QUERY_ROUTES[std::get<0>(info.param)].second) + "_" +
                                  ENVELOPES[std::get<1>(info.param)].name;
                         });

TEST_F(FetchRepo, AnEmptyRepositoryObjectIsARepositoryWithoutActivity) {
  server_.add_repo(empty_repo());
  // An empty repository object is usable, unlike a missing or non-object one. A non-object
  // "rateLimit" leaves the remaining count unset.
  server_.inject(Route::Stats, Fault::http(200, R"({"data":{"repository":{},"rateLimit":7}})"));
  RawActivity raw;
  const auto fetched = fetch("octo/demo", NOW, raw);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->stats.open_prs, 0u);
  EXPECT_EQ(fetched->stats.recent.at("all").commits, 0u);
  EXPECT_EQ(fetched->rate_limit_remaining, std::nullopt);
}

TEST(ContributorIdentity, LoginElseLowerCasedEmail) {
  // A string login wins even when it is empty. Otherwise the email is lower-cased, including
  // multi-byte letters. A non-string login with an empty email gives "". Null members, an empty
  // object or a non-object give no identity.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {{{"login", "Alice"}, {"email", "x@y"}}, "Alice"},
      {{{"login", ""}}, ""},
      {{{"type", "Anonymous"}, {"email", "Bob@Example.COM"}}, "bob@example.com"},
      {{{"email", "\xC3\x84RGER@X"}}, "\xC3\xA4rger@x"},
      // A capital sigma becomes final only at the end of a word: after a letter.
      {{{"email", "\xCE\x91\xCE\xA3@X"}}, "\xCE\xB1\xCF\x82@x"},
      {{{"email", "1\xCE\xA3@X"}}, "1\xCF\x83@x"},
      {{{"email", "\xCE\xA3"}}, "\xCF\x83"},
      {{{"login", 5}, {"email", ""}}, ""},
      {{{"login", nullptr}, {"email", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
      {json("alice"), std::nullopt},
  };
  for (const auto& [element, identity] : cases) {
    EXPECT_EQ(contributor_identity(element), identity) << element.dump();
  }
}

class Contributors : public FetchRepo {};

TEST_F(Contributors, PagedByAHundredUntilAShortPage) {
  struct Case {
    std::size_t elements;
    std::optional<std::size_t> without_identity;  // index of an element with neither member
    std::size_t requests;
    std::size_t identities;
  };
  // Each case is {elements, element without identity, expected requests, expected identities}. A
  // full hundred needs one more, empty request, and 250 take 100 + 100 + 50. One element without
  // identity among the first hundred leaves 99 identities, which already counts as a short page.
  // 2100 stop at the cap of 20 pages, giving 2000.
  const Case cases[] = {
      {0, std::nullopt, 1, 0},  // 204 No Content
      {100, std::nullopt, 2, 100},    {250, std::nullopt, 3, 250}, {200, 50, 1, 99},
      {2100, std::nullopt, 20, 2000},
  };
  for (const auto& c : cases) {
    FakeRepo repo = empty_repo();
    for (std::size_t i = 0; i < c.elements; ++i) {
      repo.contributors.push_back(c.without_identity == i
                                      ? json{{"type", "Bot"}}
                                      : json{{"login", "u" + std::to_string(i)}});
    }
    server_.add_repo(repo);
    server_.clear_requests();
    const auto identities = fetch_contributors(client_, "octo/demo");
    ASSERT_TRUE(identities) << github_error_text(identities.error());
    EXPECT_EQ(identities->size(), c.identities) << c.elements;
    const auto requests = sent(Route::Contributors);
    ASSERT_EQ(requests.size(), c.requests) << c.elements;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].target,
                "/repos/octo/demo/contributors?per_page=100&anon=1&page=" + std::to_string(i + 1));
      EXPECT_EQ(requests[i].headers.at("authorization"), "Bearer tok");
    }
    if (!identities->empty()) {
      EXPECT_EQ(identities->front(), "u0");
    }
  }
}

TEST_F(Contributors, NameCannotTurnIntoAQueryOrFragment) {
  FakeRepo repo = empty_repo();
  // The space, "?" and "#" in the name are percent-encoded in the path, while "=" is left as it
  // is.
  repo.name = "de mo?page=9#x";
  repo.contributors.push_back({{"login", "a"}});
  server_.add_repo(repo);
  EXPECT_EQ(fetch_contributors(client_, "octo/de mo?page=9#x"), std::vector<std::string>{"a"});
  EXPECT_EQ(sent(Route::Contributors).at(0).target,
            "/repos/octo/de%20mo%3Fpage=9%23x/contributors?per_page=100&anon=1&page=1");
}

// An unknown repository gives not_found, and a 502 keeps its status and body. A success body that
// is an object rather than a list gives an empty list, not an error.
TEST_F(Contributors, ErrorsComeBackAsTheirKinds) {
  server_.add_repo(empty_repo());
  EXPECT_EQ(fetch_contributors(client_, "octo/other"), fail(GitHubError::not_found()));
  server_.inject(Route::Contributors, Fault::http(502, "<html>Bad Gateway</html>"));
  EXPECT_EQ(fetch_contributors(client_, "octo/demo"),
            fail(GitHubError::http(502, "<html>Bad Gateway</html>")));
  server_.inject(Route::Contributors, Fault::http(200, R"({"message":"not a list"})"));
  EXPECT_EQ(fetch_contributors(client_, "octo/demo"), std::vector<std::string>{});
}

class Icon : public FetchRepo {};

TEST_F(Icon, BlobContentBecomesOneDataAddress) {
  FakeRepo repo = empty_repo();
  // Line breaks and other whitespace in the content, including a no-break space, a line separator
  // and a tab, are dropped before the data address is built.
  repo.blobs["b1"] = "iVBORw0K\nGgoAAAAN\r\nSUhEUg==\n";
  repo.blobs["b2"] = "\xC2\xA0iVBO\xE2\x80\xA8Rw==\t";  // no-break space, line separator, tab
  server_.add_repo(repo);
  EXPECT_EQ(fetch_icon(client_, "octo/demo", "b1"),
            "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==");
  EXPECT_EQ(fetch_icon(client_, "octo/demo", "b2"), "data:image/png;base64,iVBORw==");
  EXPECT_EQ(sent(Route::Blob).at(0).target, "/repos/octo/demo/git/blobs/b1");

  // Null content gives an empty payload, an unknown blob gives not_found, and a success status
  // with a non-JSON body gives a Network error.
  server_.inject(Route::Blob, Fault::http(200, R"({"sha":"b1","content":null})"));
  EXPECT_EQ(fetch_icon(client_, "octo/demo", "b1"), "data:image/png;base64,");
  EXPECT_EQ(fetch_icon(client_, "octo/demo", "unknown"), fail(GitHubError::not_found()));
  server_.inject(Route::Blob, Fault::http(200, "<html>"));
  const auto broken = fetch_icon(client_, "octo/demo", "b1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, GitHubErrorKind::Network);
}

}  // namespace
}  // namespace mirel
