// The fake repository stands in for GitHub in the client's tests; these check that it
// pages, filters and orders its answers the way the client relies on.
#include "fake_repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "mirel/github/decode.h"
#include "mirel/github/queries.h"

namespace mirel::testing {
namespace {

using nlohmann::json;
using std::chrono::hours;

// kNow carries half a second past the minute, so the tests below floor it to whole seconds before
// comparing it with commit times, as the horizon text sent to the fake has no fraction.
const Time kNow = parse_time("2024-05-01T12:00:00.500Z").value();

// The repository is built from kNow on the first call and then shared by every test here as a
// const reference, so no test may change it.
const FakeRepo& big_repo() {
  static const FakeRepo repo = make_big_repo(kNow);
  return repo;
}

// Follows "endCursor" while "hasNextPage" holds; returns every page's connection.
std::vector<json> all_pages(json variables, const char* cursor_name, auto answer,
                            auto connection_of) {
  std::vector<json> pages;
  // The guard caps the walk at 1000 pages, so a connection whose hasNextPage never turns false
  // ends the test instead of hanging it. Each turn asks with the current variables, keeps the
  // page's connection, then writes that page's endCursor into the named cursor variable.
  // `variables` is taken by value, so the caller's object keeps its null cursor.
  for (int guard = 0; guard < 1000; ++guard) {
    const json data = answer(variables);
    pages.push_back(connection_of(data));
    const json& info = pages.back().at("pageInfo");
    if (!info.at("hasNextPage").get<bool>()) {
      break;
    }
    variables[cursor_name] = info.at("endCursor");
  }
  return pages;
}

// Each query document the client sends must map to its own FakeQuery. The stats document is built
// with no latest build time, and a document outside the set, such as a viewer lookup, must come
// back Unknown.
TEST(FakeRepo, RecognisesEachDocument) {
  EXPECT_EQ(classify_query(RELEASES_QUERY), FakeQuery::Releases);
  EXPECT_EQ(classify_query(build_stats_query(kNow, std::nullopt)), FakeQuery::Stats);
  EXPECT_EQ(classify_query(BUILD_LAG_QUERY), FakeQuery::BuildLag);
  EXPECT_EQ(classify_query(HISTORY_QUERY), FakeQuery::History);
  EXPECT_EQ(classify_query(ACTIVITY_QUERY), FakeQuery::Activity);
  EXPECT_EQ(classify_query("{ viewer { login } }"), FakeQuery::Unknown);
}

TEST(FakeRepo, PagesReleasesNewestCreatedFirst) {
  const FakeRepo& repo = big_repo();
  const auto pages = all_pages(
      {{"owner", "big"}, {"name", "repo"}, {"after", nullptr}}, "after",
      [&](const json& v) { return answer_releases(repo, v); },
      [](const json& data) { return data["repository"]["releases"]; });
  // Six pages for 300 releases means fifty to a page, with the last page saying there is no next
  // one.
  ASSERT_EQ(pages.size(), 6U);
  std::vector<Release> releases;
  for (const json& page : pages) {
    auto decoded = decode_releases(page);
    releases.insert(releases.end(), decoded.begin(), decoded.end());
  }
  ASSERT_EQ(releases.size(), 300U);
  EXPECT_TRUE(std::is_sorted(
      releases.begin(), releases.end(),
      [](const Release& a, const Release& b) { return a.created_at > b.created_at; }));
  // The newest created release carries the highest tag.
  EXPECT_EQ(releases.front().tag_name, "v300.0.0");
}

TEST(FakeRepo, PagesTheHistorySinceTheGivenTimeNewestFirst) {
  const FakeRepo& repo = big_repo();
  // The horizon is kNow - 30h, which is 06:00:00.500 on the day before. The expected count floors
  // it to 06:00:00, matching the whole-second text the fake filters by, so a commit at exactly
  // 06:00:00 is counted.
  const Time since = kNow - hours(30);
  const auto pages = all_pages(
      {{"owner", "big"}, {"name", "repo"}, {"since", query_time_text(since)}, {"after", nullptr}},
      "after", [&](const json& v) { return answer_history(repo, v); },
      [](const json& data) { return data["repository"]["defaultBranchRef"]["target"]["history"]; });
  std::vector<CommitRecord> commits;
  for (const json& page : pages) {
    // No page may hold more than a hundred commits. Together with more than three pages (checked
    // below), this means the window holds over three hundred commits, so paging is really
    // exercised.
    EXPECT_LE(page["nodes"].size(), 100U);
    auto decoded = decode_commits(page);
    commits.insert(commits.end(), decoded.begin(), decoded.end());
  }
  const auto expected =
      std::count_if(repo.commits.begin(), repo.commits.end(), [&](const FakeCommit& c) {
        return c.committed_at >= std::chrono::floor<std::chrono::seconds>(since);
      });
  EXPECT_EQ(static_cast<std::ptrdiff_t>(commits.size()), expected);
  EXPECT_GT(pages.size(), 3U);
  EXPECT_TRUE(std::is_sorted(commits.begin(), commits.end(),
                             [](const CommitRecord& a, const CommitRecord& b) {
                               return a.committed_at > b.committed_at;
                             }));
}

// "opened" is switched off, so the answer must leave that connection out entirely rather than
// return it empty. "merged" and "issues" are asked for, and the first issues page comes back full
// at a hundred nodes.
TEST(FakeRepo, AnswersOnlyTheActivityConnectionsAskedFor) {
  const FakeRepo& repo = big_repo();
  json variables = {{"owner", "big"},         {"name", "repo"},        {"opened", false},
                    {"merged", true},         {"issues", true},        {"openedAfter", nullptr},
                    {"mergedAfter", nullptr}, {"issuesAfter", nullptr}};
  const json first = answer_activity(repo, variables)["repository"];
  EXPECT_FALSE(first.contains("opened"));
  ASSERT_TRUE(first.contains("merged"));
  ASSERT_EQ(first["issues"]["nodes"].size(), 100U);

  // Only the issues cursor moves; the other cursors stay null.
  variables["issuesAfter"] = first["issues"]["pageInfo"]["endCursor"];
  const json second = answer_activity(repo, variables)["repository"];
  // The second page goes on where the first ended, newest created first.
  auto created = [](const json& node) {
    return parse_time(node["createdAt"].get<std::string>()).value();
  };
  // Equal creation times are allowed across the page boundary, but the same issue must not appear
  // on both sides of it.
  EXPECT_LE(created(second["issues"]["nodes"][0]), created(first["issues"]["nodes"][99]));
  EXPECT_NE(second["issues"]["nodes"][0]["number"], first["issues"]["nodes"][99]["number"]);
  // Every merged node must carry its merge time as text.
  for (const json& node : first["merged"]["nodes"]) {
    EXPECT_TRUE(node["mergedAt"].is_string());
  }
}

// Gathers every release page by hand, summarises them, and builds the stats query from kNow and
// the latest build time. It then asks for the build lag of the latest build's tag ref on main, at
// its tagged commit's time. Finally it checks that decode_repo_stats yields the fake's own counts.
TEST(FakeRepo, StatisticsAnswerDecodesToTheRepositorysFigures) {
  const FakeRepo& repo = big_repo();
  std::vector<Release> releases;
  // No page guard here; the loop ends only when the fake reports no next page.
  for (json after = nullptr;;) {
    const json data = answer_releases(repo, {{"after", after}});
    auto page = decode_releases(data["repository"]["releases"]);
    releases.insert(releases.end(), page.begin(), page.end());
    if (!data["repository"]["releases"]["pageInfo"]["hasNextPage"].get<bool>()) {
      break;
    }
    after = data["repository"]["releases"]["pageInfo"]["endCursor"];
  }
  const ReleaseSummary summary = release_stats(releases);
  ASSERT_TRUE(summary.latest_build_at);

  const json data = answer_stats(repo, build_stats_query(kNow, summary.latest_build_at), {});
  const json lag_data =
      answer_build_lag(repo, {{"tag", "refs/tags/" + *summary.latest_build},
                              {"branch", "main"},
                              {"at", query_time_text(*summary.latest_build_committed_at)}});
  const auto lag = decode_build_lag(lag_data, summary.latest_build_sha);
  const RepoStats stats = decode_repo_stats(data, releases, lag, {}, {}, {}, kNow);

  auto commits_since = [&](Time t) {
    return static_cast<std::uint64_t>(
        std::count_if(repo.commits.begin(), repo.commits.end(),
                      [&](const FakeCommit& c) { return c.committed_at >= t; }));
  };
  // The "1d" window starts 24 hours before kNow floored to whole seconds.
  EXPECT_EQ(stats.recent.at("1d").commits,
            commits_since(std::chrono::floor<std::chrono::seconds>(kNow) - hours(24)));
  EXPECT_EQ(stats.recent.at("all").commits, repo.commits.size());
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->basis, BuildLagBasis::Exact);
  EXPECT_EQ(lag->from_sha, summary.latest_build_sha);
  // The tagged commit is on the branch: the lag counts the commits after it.
  EXPECT_EQ(lag->commits, commits_since(*summary.latest_build_committed_at) - 1);
  // The "release" window's commit count is the build lag itself.
  EXPECT_EQ(stats.recent.at("release").commits, lag->commits);
  EXPECT_EQ(stats.open_prs,
            static_cast<std::uint64_t>(std::count_if(repo.pulls.begin(), repo.pulls.end(),
                                                     [](const FakePull& p) { return p.open; })));
  EXPECT_EQ(stats.icon_oid, repo.icon_entries->at(1).oid);
  EXPECT_EQ(stats.urgent.size(), 20U);
  // The remaining rate limit is read from the stats answer and must equal the figure the fake was
  // built with.
  EXPECT_EQ(decode_rate_limit_remaining(data), repo.rate_limit_remaining);
}

}  // namespace
}  // namespace mirel::testing
