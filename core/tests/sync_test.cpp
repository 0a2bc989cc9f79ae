#include "mirel/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <random>

namespace mirel {
namespace {

using namespace std::chrono_literals;

const Time NOW = Time(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1).time_since_epoch());

RepoEntry entry(std::string repo, std::uint64_t open_issues = 0) {
  RepoEntry e;
  e.repo = std::move(repo);
  RepoStats stats;
  stats.open_issues = open_issues;
  UrgentIssue issue;
  issue.number = open_issues;
  issue.title = "crash";
  stats.urgent.push_back(issue);
  e.stats = stats;
  e.fetched_at = NOW - 1h;
  e.last_attempt_at = NOW - 1h;
  e.error = "boom";
  e.inaccessible = true;
  e.icon = "data:image/png;base64,AAAA";
  e.icon_oid = "abc";
  return e;
}

RepoEntry fresh(std::string repo) {
  RepoEntry e;
  e.repo = std::move(repo);
  return e;
}

std::vector<std::string> repos_of(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& e : snapshot.repos) names.push_back(e.repo);
  return names;
}

TEST(SyncRepos, FollowsTheConfiguredListAndCarriesEntriesOverWhole) {
  Snapshot snapshot;
  snapshot.repos = {entry("b/y", 2), entry("c/z", 3)};
  snapshot.poll_secs = 300;
  snapshot.error = "Config error: x";
  sync_repos(snapshot, {"a/x", "b/y"});

  ASSERT_EQ(snapshot.repos.size(), 2u);
  EXPECT_EQ(snapshot.repos[0], fresh("a/x"));
  EXPECT_EQ(snapshot.repos[1], entry("b/y", 2));
  EXPECT_EQ(snapshot.poll_secs, 300);
  EXPECT_EQ(snapshot.error, "Config error: x");

  const Snapshot once = snapshot;
  sync_repos(snapshot, {"a/x", "b/y"});
  EXPECT_EQ(snapshot, once);
}

TEST(SyncRepos, MatchesIgnoringAsciiCaseAndKeepsTheCachedName) {
  Snapshot snapshot;
  snapshot.repos = {entry("Owner/Name", 1), entry("x/one", 2), entry("x/two", 3),
                    entry("x/three", 4)};
  // Taking an entry from the middle must not disturb which entry the others match.
  sync_repos(snapshot, {"x/three", "owner/name", "x/one", "new/repo", "x/two"});
  EXPECT_EQ(repos_of(snapshot),
            (std::vector<std::string>{"x/three", "Owner/Name", "x/one", "new/repo", "x/two"}));
  EXPECT_EQ(snapshot.repos[0], entry("x/three", 4));
  EXPECT_EQ(snapshot.repos[1], entry("Owner/Name", 1));
  EXPECT_EQ(snapshot.repos[2], entry("x/one", 2));
  EXPECT_EQ(snapshot.repos[3], fresh("new/repo"));
  EXPECT_EQ(snapshot.repos[4], entry("x/two", 3));
}

TEST(SyncRepos, TakenEntriesAreReplacedByTheLastRemainingOne) {
  // Two cached entries that differ only in case: after "x/y" is taken from the front,
  // the last entry fills its place and is the first one found for "a/b".
  Snapshot snapshot;
  snapshot.repos = {entry("x/y", 1), entry("a/b", 2), entry("A/B", 3)};
  sync_repos(snapshot, {"x/y", "a/b"});
  EXPECT_EQ(snapshot.repos, (std::vector<RepoEntry>{entry("x/y", 1), entry("A/B", 3)}));
}

TEST(SyncRepos, HandlesEmptyListsOnEitherSide) {
  Snapshot snapshot;
  snapshot.repos = {entry("a/b")};
  sync_repos(snapshot, {});
  EXPECT_TRUE(snapshot.repos.empty());

  sync_repos(snapshot, {"a/b", "c/d"});
  EXPECT_EQ(snapshot.repos, (std::vector<RepoEntry>{fresh("a/b"), fresh("c/d")}));
}

// The rule written as plainly as possible: for each configured slug, scan the
// remaining cached entries from the front; a taken entry's place is filled by the
// last remaining one.
std::vector<RepoEntry> synced_by_scanning(std::vector<RepoEntry> old,
                                          const std::vector<std::string>& configured) {
  std::vector<RepoEntry> result;
  for (const auto& slug : configured) {
    std::size_t i = 0;
    while (i < old.size() && !slug_equal_ignoring_ascii_case(old[i].repo, slug)) ++i;
    if (i == old.size()) {
      result.push_back(fresh(slug));
      continue;
    }
    result.push_back(old[i]);
    old[i] = old.back();
    old.pop_back();
  }
  return result;
}

TEST(SyncRepos, PicksTheSameEntriesAsAScanWhenCachedNamesRepeatInOtherCases) {
  // A cached snapshot may hold one repository several times in different letter
  // cases (written by hand, or by an older list); which copy each slug receives
  // depends on the order earlier takes left behind.
  const std::vector<std::string> pool = {"a/x", "A/X", "a/X", "b/y", "B/y", "c/z", "d/w"};
  std::mt19937 random(20240501);
  const auto pick = [&](std::size_t count) {
    std::vector<std::string> slugs;
    for (std::size_t i = 0; i < count; ++i) slugs.push_back(pool[random() % pool.size()]);
    return slugs;
  };
  for (int round = 0; round < 3000; ++round) {
    Snapshot snapshot;
    std::uint64_t marker = 0;
    for (const auto& slug : pick(random() % 12)) snapshot.repos.push_back(entry(slug, ++marker));
    // Configured lists are normally distinct ignoring case; repeats must not break it.
    const std::vector<std::string> configured = pick(random() % 8);
    const auto expected = synced_by_scanning(snapshot.repos, configured);
    const Snapshot before = snapshot;
    sync_repos(snapshot, configured);
    ASSERT_EQ(snapshot.repos, expected) << "cached " << ::testing::PrintToString(repos_of(before))
                                        << ", configured " << ::testing::PrintToString(configured);
  }
}

TEST(SyncRepos, CarriesOverEveryEntryOfALongListInItsNewOrder) {
  // Many entries, the configured list reversed and in other letter cases: each
  // entry is found again, whatever its place.
  Snapshot snapshot;
  std::vector<std::string> configured;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    snapshot.repos.push_back(entry("owner/repo-" + std::to_string(i), i));
    configured.push_back("OWNER/Repo-" + std::to_string(4999 - i));
  }
  configured.push_back("owner/new");
  sync_repos(snapshot, configured);
  ASSERT_EQ(snapshot.repos.size(), 5001u);
  for (std::uint64_t i = 0; i < 5000; ++i) {
    EXPECT_EQ(snapshot.repos[i], entry("owner/repo-" + std::to_string(4999 - i), 4999 - i));
  }
  EXPECT_EQ(snapshot.repos[5000], fresh("owner/new"));
}

TEST(RepoEntryIndex, FindsTheFirstEntryOfASlugIgnoringAsciiCase) {
  const std::vector<RepoEntry> repos = {fresh("Owner/Name"), fresh("x/y"), fresh("owner/name"),
                                        fresh("a/b"), fresh("octo/\xC3\x84rger")};  // "Ärger"
  const RepoEntryIndex index(repos);
  struct Case {
    std::string_view slug;
    std::optional<std::size_t> position;
  };
  const Case cases[] = {
      {"owner/name", 0},
      {"OWNER/NAME", 0},
      {"X/Y", 1},
      {"a/b", 3},
      {"a/bc", {}},
      {"a/", {}},
      {"", {}},
      {"a/[", {}},
      {"x/y ", {}},
      // Only ASCII letters fold: "Ä" matches itself, not "ä".
      {"OCTO/\xC3\x84RGER", 4},
      {"octo/\xC3\xA4rger", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(index.find(c.slug), c.position) << c.slug;

  const RepoEntryIndex empty({});
  EXPECT_EQ(empty.find("a/b"), std::nullopt);
}

TEST(SnapshotIsStale, NeedsEveryEntryFetchedWithinTheLimit) {
  struct Case {
    std::vector<std::optional<std::chrono::nanoseconds>> ages;  // nothing: never fetched
    bool stale;
  };
  const Case cases[] = {
      {{}, true},
      {{std::nullopt}, true},
      {{10s, std::nullopt}, true},
      {{900s}, false},
      {{900900ms}, false},
      {{901s}, true},
      {{10s, 901s}, true},
      {{-500ms}, false},
      {{-3600s}, false},
      {{std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min() / 2)}, false},
  };
  for (const auto& c : cases) {
    Snapshot snapshot;
    snapshot.stale_after_secs = 900;
    for (const auto& age : c.ages) {
      RepoEntry e = fresh("a/b");
      if (age) e.fetched_at = NOW - *age;
      snapshot.repos.push_back(e);
    }
    EXPECT_EQ(snapshot_is_stale(snapshot, NOW), c.stale) << ::testing::PrintToString(c.ages.size());
  }
}

TEST(SnapshotIsStale, SurvivesFetchTimesAtTheEndsOfTheClock) {
  Snapshot snapshot;
  snapshot.stale_after_secs = 900;
  snapshot.repos = {fresh("a/b")};
  snapshot.repos[0].fetched_at = Time::min();
  EXPECT_TRUE(snapshot_is_stale(snapshot, Time::max()));
  snapshot.repos[0].fetched_at = Time::max();
  EXPECT_FALSE(snapshot_is_stale(snapshot, Time::min()));
}

}  // namespace
}  // namespace mirel
