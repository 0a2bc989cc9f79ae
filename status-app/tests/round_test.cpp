/*
 * Tests run_round. Each round fetches the configured repositories from a fake GitHub server
 * through an AppHarness, saves snapshot.json and a raw cache file per repository, publishes
 * "mirel:snapshot" events, and returns the seconds until the next round. The Round fixture builds
 * the app from a repository list and a previous snapshot, then reads back the publications, the
 * shared snapshot and the order of the server's queries. Pacing drives a steady clock to check how
 * often a round saves and publishes. Outcome checks the table in decide_round_outcome.
 */
#include "mirel/app/round.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <set>

#include "app_harness.h"
#include "fake_github.h"
#include "mirel/github/raw_activity.h"
#include "mirel/snapshot.h"
#include "mirel/testing/file.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using mirel::testing::FakeRepo;
using mirel::testing::Fault;
using mirel::testing::read_file;
using mirel::testing::Route;
using mirel::testing::write_file;
using nlohmann::json;
using testing::AppHarness;
using testing::config_with;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::test_now;

// Each fake repository belongs to "octo", reports `remaining` as its rate-limit budget and has one
// commit three hours before test_now, so every fetch has some activity.
FakeRepo repo_named(std::string name, std::uint64_t remaining = 4999) {
  FakeRepo repo;
  repo.owner = "octo";
  repo.name = std::move(name);
  repo.rate_limit_remaining = remaining;
  repo.commits.push_back({"c1", test_now() - 3h, "dev", "dev@example.com", "Dev"});
  return repo;
}

// Only this prefix is compared, because the rest of the text carries the reset time.
const std::string RATE_LIMIT_TEXT_START = "rate limited by GitHub until ";

class Round : public ::testing::Test {
 protected:
  // Requests go to the fake server; a test can set this to null afterwards to take the HTTP client
  // away.
  Round() { harness.github = &github; }

  // The harness owns the app, so the reference lives as long as the fixture; the list order
  // becomes the order of the snapshot's entries.
  App& app_for(std::vector<std::string> repos, Snapshot snapshot = {}) {
    return harness.make_app(config_with(std::move(repos)), std::move(snapshot));
  }
  // The returned seconds are the delay before the next round: 300 after a normal round here, 60
  // when every repository failed, and 900 after a rate limit.
  std::int64_t round() { return run_round(*harness.app); }
  // The app's in-memory state is read, not snapshot.json, so this still works when saves fail.
  Snapshot snapshot() { return harness.state->snapshot.copy(); }
  std::vector<json> published() {
    std::vector<json> out;
    for (const auto& payload : harness.shell.payloads("mirel:snapshot")) {
      out.push_back(json::parse(payload));
    }
    return out;
  }
  // The repositories the server was asked about, in order of first request.
  std::vector<std::string> asked() {
    std::vector<std::string> order;
    for (const auto& request : github.requests()) {
      std::string slug;
      // Queries without owner variables leave the slug empty and are skipped, so only repository
      // queries are counted, each once.
      if (request.variables.is_object() && request.variables.contains("owner")) {
        slug = request.variables["owner"].get<std::string>() + "/" +
               request.variables["name"].get<std::string>();
      }
      if (!slug.empty() && std::find(order.begin(), order.end(), slug) == order.end()) {
        order.push_back(slug);
      }
    }
    return order;
  }
  // Runs `action` once, right after the `n`-th publication (counted from 1).
  void after_publication(std::size_t n, std::function<void()> action) {
    // The counter sits behind a shared_ptr so every copy of the handler that the shell keeps
    // counts on one value.
    auto count = std::make_shared<std::size_t>(0);
    harness.shell.on_emit([count, n, action](const testing::Emitted& e) {
      // The `==` comparison fires the action at exactly the n-th snapshot event and never again.
      if (e.event == "mirel:snapshot" && ++*count == n) action();
    });
  }

  FakeGitHub github;
  AppHarness harness;
};

TEST_F(Round, FillsTheSnapshotRepositoryByRepository) {
  for (const char* name : {"a", "b", "c"}) github.add_repo(repo_named(name));
  app_for({"octo/a", "octo/b", "octo/c"});
  // Every publication after the round start carries exactly what snapshot.json holds.
  std::vector<bool> matches_file;
  // Recorded at each emit: whether the file already holds that payload, which shows whether the
  // save came before the publication.
  harness.shell.on_emit([&](const testing::Emitted& e) {
    if (e.event == "mirel:snapshot")
      matches_file.push_back(read_file(harness.snapshot_path()) == e.payload);
  });

  // Three repositories give five publications: round start, one after each repository, and round
  // end.
  EXPECT_EQ(round(), 300);

  const auto snaps = published();
  ASSERT_EQ(snaps.size(), 5u);
  EXPECT_EQ(snaps[0]["refreshing"], true);
  EXPECT_EQ(snaps[0]["rate_limit_remaining"], nullptr);
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Publication k has the first k repositories fetched. For example, k = 2 has a and b but not
      // c, and k = 0, the round start, has none.
      const bool fetched = k >= 1 && i < k;
      EXPECT_EQ(!snaps[k]["repos"][i]["fetched_at"].is_null(), fetched) << k << " " << i;
    }
  }
  EXPECT_EQ(snaps[4]["refreshing"], false);
  EXPECT_EQ(snaps[4]["error"], nullptr);
  EXPECT_EQ(snaps[4]["last_full_refresh_at"], "2024-05-01T12:00:00Z");
  EXPECT_EQ(snaps[4]["next_refresh_at"], "2024-05-01T12:05:00Z");
  // The round-start publication is the only one not preceded by a save of its text.
  EXPECT_THAT(matches_file, ElementsAre(false, true, true, true, true));
  for (const auto& e : harness.shell.emitted()) EXPECT_TRUE(e.latest) << "newest state only";
  EXPECT_EQ(read_file(harness.snapshot_path()), harness.shell.payloads("mirel:snapshot").back());
  EXPECT_THAT(asked(), ElementsAre("octo/a", "octo/b", "octo/c"));
  for (const char* file : {"octo@a.json", "octo@b.json", "octo@c.json"}) {
    EXPECT_TRUE(parse_raw_activity(read_file(harness.cache_folder() / "raw" / file))) << file;
  }
  EXPECT_TRUE(harness.errors.lines().empty());
}

TEST_F(Round, KeepsTheSmallestRemainderAndANotFoundRepositoryIsNoFailure) {
  github.add_repo(repo_named("a", 4000));
  github.add_repo(repo_named("b", 3500));
  github.add_repo(repo_named("c", 3900));
  Snapshot before;
  before.rate_limit_remaining = 10;
  before.last_full_refresh_at = test_now() - 1h;
  app_for({"octo/a", "octo/b", "octo/c", "octo/gone"}, before);

  EXPECT_EQ(round(), 300);
  const Snapshot after = snapshot();
  // The round keeps the smallest remainder it saw: min(4000, 3500, 3900) = 3500. The 10 from the
  // earlier snapshot is not carried over.
  EXPECT_EQ(after.rate_limit_remaining, 3500u);
  EXPECT_EQ(after.error, std::nullopt);
  EXPECT_EQ(after.last_full_refresh_at, test_now());
  // "octo/gone" is not on the fake server. It is marked inaccessible with no stats and no error,
  // yet it counts as fetched, so the round still completes.
  const RepoEntry& gone = after.repos[3];
  EXPECT_TRUE(gone.inaccessible);
  EXPECT_EQ(gone.stats, std::nullopt);
  EXPECT_EQ(gone.error, std::nullopt);
  EXPECT_EQ(gone.fetched_at, test_now());
  EXPECT_EQ(gone.last_attempt_at, test_now());
  // The round-start publication clears the remainder to null until a repository reports one.
  EXPECT_EQ(published()[0]["rate_limit_remaining"], nullptr);
  EXPECT_EQ(published()[4]["repos"][3]["stats"], nullptr);
}

TEST_F(Round, ARateLimitStopsTheRestOfTheRound) {
  Snapshot before;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    github.add_repo(repo_named(name));
    auto& entry = before.repos.emplace_back();
    entry.repo = std::string("octo/") + name;
    entry.last_attempt_at = test_now() - 1h;
  }
  before.last_full_refresh_at = test_now() - 1h;
  app_for({"octo/a", "octo/b", "octo/c", "octo/d", "octo/e"}, before);
  // The third publication follows a and b, so the fault hits every route from c onwards.
  after_publication(
      3, [this] { github.inject(Route::Any, Fault::rate_limited(403, test_now() + 1h)); });

  // 900 is three poll intervals of 300, as in the RateLimitIsThreePollIntervals row below.
  EXPECT_EQ(round(), 900);
  const Snapshot after = snapshot();
  ASSERT_TRUE(after.repos[2].error);
  EXPECT_THAT(*after.repos[2].error, StartsWith(RATE_LIMIT_TEXT_START));
  EXPECT_EQ(after.error, after.repos[2].error);
  for (std::size_t i : {3u, 4u}) {
    // d and e are never tried, so their old attempt times stand and they stay unfetched.
    EXPECT_EQ(after.repos[i].last_attempt_at, test_now() - 1h) << i;
    EXPECT_EQ(after.repos[i].fetched_at, std::nullopt) << i;
  }
  EXPECT_THAT(asked(), ElementsAre("octo/a", "octo/b", "octo/c"));
  // No publication is made for the repositories that were skipped.
  EXPECT_EQ(published().size(), 5u);  // start, three repositories, end
  // A round cut short does not count as a full refresh.
  EXPECT_EQ(after.last_full_refresh_at, test_now() - 1h);
  EXPECT_EQ(after.next_refresh_at, test_now() + 900s);
}

TEST_F(Round, EveryRepositoryFailingKeepsTheirOldDataAndRetriesInAMinute) {
  RepoEntry with_data;
  with_data.repo = "octo/a";
  with_data.stats = RepoStats{};
  with_data.stats->open_prs = 7;
  with_data.fetched_at = test_now() - 1h;
  with_data.icon = "data:image/png;base64,AAAA";
  with_data.icon_oid = "i1";
  RepoEntry was_gone;
  was_gone.repo = "octo/b";
  was_gone.inaccessible = true;
  was_gone.fetched_at = test_now() - 1h;
  Snapshot before;
  before.repos = {with_data, was_gone};
  before.last_full_refresh_at = test_now() - 1h;
  app_for({"octo/a", "octo/b"}, before);
  github.inject(Route::Any, Fault::http(500, R"({"message":"Server Error"})"), 2);

  // Every repository failed, so the next round comes in 60 seconds whatever the poll interval is.
  EXPECT_EQ(round(), 60);
  const Snapshot after = snapshot();
  EXPECT_EQ(after.error, "GitHub HTTP 500: Server Error");
  EXPECT_EQ(after.repos[0].error, "GitHub HTTP 500: Server Error");
  // A failure keeps the stats, fetch time and icon from before and records only the attempt time
  // and the error.
  EXPECT_EQ(after.repos[0].stats, with_data.stats);
  EXPECT_EQ(after.repos[0].fetched_at, test_now() - 1h);
  EXPECT_EQ(after.repos[0].icon, with_data.icon);
  EXPECT_EQ(after.repos[0].last_attempt_at, test_now());
  // An entry already marked inaccessible keeps that mark when its fetch fails.
  EXPECT_TRUE(after.repos[1].inaccessible);
  EXPECT_EQ(after.repos[1].stats, std::nullopt);
  EXPECT_EQ(after.last_full_refresh_at, test_now() - 1h);
  EXPECT_EQ(after.next_refresh_at, test_now() + 60s);
}

TEST_F(Round, ARejectedTokenRetriesAfterThePollInterval) {
  github.add_repo(repo_named("a"));
  github.add_repo(repo_named("b"));
  app_for({"octo/a", "octo/b"});
  github.inject(Route::Any, Fault::http(401, R"({"message":"Bad credentials"})"));
  EXPECT_EQ(round(), 300);
  EXPECT_EQ(snapshot().error,
            "GitHub rejected the token (401); check github_token / `gh auth status`");
  // The second repository still gets data after the 401, and the round's error is the
  // rejected-token text with the normal interval.
  EXPECT_TRUE(snapshot().repos[1].fetched_at);
}

TEST_F(Round, WithoutATokenNothingIsAskedAndTheRoundEndsAtOnce) {
  github.add_repo(repo_named("a"));
  Snapshot before;
  before.last_full_refresh_at = test_now() - 1h;
  app_for({"octo/a"}, before);
  // The token is removed after the app is built, so the round itself finds none.
  harness.token.reset();
  EXPECT_EQ(round(), 300);
  EXPECT_EQ(github.count(Route::Any), 0u);
  const auto snaps = published();
  // Without a token the round publishes only its start and its end.
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1]["refreshing"], false);
  EXPECT_THAT(snaps[1]["error"].get<std::string>(), StartsWith("no GitHub token: "));
  EXPECT_EQ(snapshot().last_full_refresh_at, test_now() - 1h);
  EXPECT_EQ(snapshot().next_refresh_at, test_now() + 300s);
  EXPECT_EQ(read_file(harness.snapshot_path()), harness.shell.payloads("mirel:snapshot").back());
}

TEST_F(Round, WithoutAnHttpClientTheRoundEndsLikeWithoutAToken) {
  app_for({"octo/a"});
  // With no client, the round reports a network error and publishes twice, as in the token-less
  // case.
  harness.github = nullptr;
  EXPECT_EQ(round(), 300);
  EXPECT_EQ(snapshot().error, "network: no HTTP client in this test");
  EXPECT_EQ(published().size(), 2u);
}

TEST_F(Round, AnEmptyListFetchesNothingAndCountsAsComplete) {
  app_for({});
  EXPECT_EQ(round(), 300);
  EXPECT_EQ(github.count(Route::Any), 0u);
  EXPECT_EQ(snapshot().error, std::nullopt);
  // An empty list still counts as a full refresh and moves last_full_refresh_at to now.
  EXPECT_EQ(snapshot().last_full_refresh_at, test_now());
  EXPECT_EQ(published().size(), 2u);
}

TEST_F(Round, IconIsDownloadedOnlyWhenItsIdentifierChanges) {
  FakeRepo repo = repo_named("a");
  repo.icon_entries = std::vector<mirel::testing::FakeIconEntry>{{"icon.png", "i1"}};
  repo.blobs["i1"] = "AAEC\n";
  github.add_repo(repo);
  app_for({"octo/a"});
  // A missing icon or identifier reads as an empty string.
  const auto icon = [this] { return snapshot().repos[0].icon.value_or(""); };
  const auto icon_oid = [this] { return snapshot().repos[0].icon_oid.value_or(""); };

  round();
  EXPECT_THAT(icon(), StartsWith("data:image/png;base64,"));
  EXPECT_EQ(icon_oid(), "i1");
  const std::string first_icon = icon();

  // Clearing the requests first makes the blob count measure only the next round.
  github.clear_requests();
  round();
  EXPECT_EQ(github.count(Route::Blob), 0u);
  EXPECT_EQ(icon(), first_icon);

  // A new identifier whose download fails keeps the old icon and identifier...
  github.edit_repo("octo/a", [](FakeRepo& r) { (*r.icon_entries)[0].oid = "i2"; });
  round();
  EXPECT_EQ(icon(), first_icon);
  EXPECT_EQ(icon_oid(), "i1");
  // The failed icon download is reported once on the error lines, prefixed by the repository.
  ASSERT_EQ(harness.errors.lines().size(), 1u);
  EXPECT_THAT(harness.errors.lines()[0], StartsWith("octo/a: icon: "));

  // ...so the next round tries again.
  github.edit_repo("octo/a", [](FakeRepo& r) { r.blobs["i2"] = "AwQF\n"; });
  github.clear_requests();
  round();
  EXPECT_EQ(github.count(Route::Blob), 1u);
  EXPECT_EQ(icon_oid(), "i2");
  EXPECT_NE(icon(), first_icon);

  // When the icon entry disappears from the repository, both the icon and its identifier are
  // cleared.
  github.edit_repo("octo/a", [](FakeRepo& r) { r.icon_entries.reset(); });
  round();
  EXPECT_EQ(snapshot().repos[0].icon, std::nullopt);
  EXPECT_EQ(snapshot().repos[0].icon_oid, std::nullopt);
}

TEST_F(Round, WithoutACacheFolderNothingIsWrittenAndAllIsPublished) {
  github.add_repo(repo_named("a"));
  // The third argument builds the app without a cache folder; three publications still go out:
  // start, one repository, end.
  harness.make_app(config_with({"octo/a"}), {}, false);
  round();
  EXPECT_FALSE(std::filesystem::exists(harness.cache_folder()));
  EXPECT_EQ(published().size(), 3u);
  EXPECT_TRUE(snapshot().repos[0].stats);
}

TEST_F(Round, ACorruptRawCacheMeansAFullFetchAndIsReplaced) {
  github.add_repo(repo_named("a"));
  const auto raw = harness.cache_folder() / "raw" / "octo@a.json";
  // A cut-off JSON document that does not parse as raw activity; it is replaced without an error
  // line.
  write_file(raw, "{\"covers_from\": nonsense");
  app_for({"octo/a"});
  round();
  EXPECT_TRUE(parse_raw_activity(read_file(raw)));
  EXPECT_TRUE(harness.errors.lines().empty());
}

TEST_F(Round, AnEntryWhoseNameDiffersOnlyInLetterCaseKeepsItAndGetsTheResult) {
  github.add_repo(repo_named("alpha"));
  Snapshot before;
  before.repos.emplace_back().repo = "Octo/Alpha";
  app_for({"octo/alpha"}, before);
  round();
  const Snapshot after = snapshot();
  ASSERT_EQ(after.repos.size(), 1u);
  // The stored spelling of the entry survives, while the query and the raw file name use the
  // configured spelling.
  EXPECT_EQ(after.repos[0].repo, "Octo/Alpha");
  EXPECT_TRUE(after.repos[0].stats);
  EXPECT_THAT(asked(), ElementsAre("octo/alpha"));
  EXPECT_TRUE(std::filesystem::exists(harness.cache_folder() / "raw" / "octo@alpha.json"));
}

TEST_F(Round, WriteFailuresAreReportedAndTheRoundGoesOn) {
  github.add_repo(repo_named("a"));
  github.add_repo(repo_named("b"));
  // A non-empty folder at the snapshot path makes every snapshot save fail.
  std::filesystem::create_directories(harness.snapshot_path() / "in-the-way");
  // A folder at a's raw cache path makes only that raw save fail; b's succeeds.
  std::filesystem::create_directories(harness.cache_folder() / "raw" / "octo@a.json" / "x");
  app_for({"octo/a", "octo/b"});
  EXPECT_EQ(round(), 300);
  const auto lines = harness.errors.lines();
  // Four error lines: a's raw cache, then the snapshot saves after a, after b and at the end. The
  // round-start publication is not saved.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], StartsWith("octo/a: could not save raw cache: "));
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_THAT(lines[i], StartsWith("could not save cache: "));
  EXPECT_EQ(published().size(), 4u);
  EXPECT_TRUE(snapshot().repos[0].stats);
  EXPECT_TRUE(snapshot().repos[1].stats);
}

// How often a round saves and publishes, with a steady clock that moves only by the work
// the test declares: each repository takes `per_repo` (the worker reads the UTC clock once
// per repository), each save and publication `bookkeeping`.
struct PacingCase {
  const char* name;
  std::size_t repos;
  std::chrono::milliseconds per_repo;
  std::chrono::milliseconds bookkeeping;
  std::size_t publications;  // round start and end included
};

// gtest names and prints a case by its label, not by a dump of its fields.
void PrintTo(const PacingCase& c, std::ostream* out) { *out << c.name; }

class Pacing : public ::testing::TestWithParam<PacingCase> {
 protected:
  Pacing() { harness.github = &github; }
  FakeGitHub github;
  AppHarness harness;
};

TEST_P(Pacing, SavesAndPublishesAsOftenAsTheRoundCanAfford) {
  const PacingCase& c = GetParam();
  std::vector<std::string> slugs;
  for (std::size_t i = 0; i < c.repos; ++i) {
    github.add_repo(repo_named("r" + std::to_string(i)));
    slugs.push_back("octo/r" + std::to_string(i));
  }
  harness.make_app(config_with(slugs));
  // Each read of the UTC clock, one per repository, moves the steady clock by per_repo.
  harness.on_clock_read = [&] { harness.steady.advance(c.per_repo); };
  // Every publication after the round start follows a save of exactly its text.
  std::vector<bool> matches_file;
  harness.shell.on_emit([&](const testing::Emitted& e) {
    if (e.event != "mirel:snapshot") return;
    matches_file.push_back(read_file(harness.snapshot_path()) == e.payload);
    // Each publication moves the steady clock by `bookkeeping`, standing in for the cost of the
    // save and emit.
    harness.steady.advance(c.bookkeeping);
  });

  EXPECT_EQ(run_round(*harness.app), 300);

  const auto payloads = harness.shell.payloads("mirel:snapshot");
  EXPECT_EQ(payloads.size(), c.publications);
  ASSERT_GE(payloads.size(), 3u);
  // Every publication except the round start is preceded by a save of its exact text.
  EXPECT_EQ(std::count(matches_file.begin(), matches_file.end(), false), 1) << "round start only";
  // The first repository shows at once, however long the list.
  const json first = json::parse(payloads[1]);
  EXPECT_FALSE(first["repos"][0]["fetched_at"].is_null());
  EXPECT_TRUE(first["repos"][1]["fetched_at"].is_null());
  // The end is always saved and published, whole.
  EXPECT_EQ(read_file(harness.snapshot_path()), payloads.back());
  const json file = json::parse(read_file(harness.snapshot_path()));
  EXPECT_EQ(file["refreshing"], false);
  ASSERT_EQ(file["repos"].size(), c.repos);
  for (const json& entry : file["repos"]) EXPECT_FALSE(entry["stats"].is_null()) << entry["repo"];
  EXPECT_TRUE(harness.errors.lines().empty());
}

// When every repository is published, the count is the repository count plus the round start and
// end, e.g. 120 + 2 = 122.
INSTANTIATE_TEST_SUITE_P(
    Rounds, Pacing,
    ::testing::Values(
        // Up to SAVE_EVERY_REPO_UP_TO repositories, every one is saved and published,
        // however slow that is.
        PacingCase{"SmallListWithSlowSaves", SAVE_EVERY_REPO_UP_TO, 10ms, 100ms,
                   SAVE_EVERY_REPO_UP_TO + 2},
        // A larger list whose saves are quick next to its fetches still gets every one.
        PacingCase{"LargeListWithQuickSaves", 120, 10ms, 1ms, 122},
        // Saves ten times as slow as a fetch: after repositories 1, 51 and 101 only, each
        // once five times its 100 ms have passed since the previous one ended.
        PacingCase{"LargeListWithSlowSaves", 120, 10ms, 100ms, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A row gives the errors of the failing repositories, the repository count, the smallest
// rate-limit remainder (if any), the poll interval in seconds, and the expected outcome. The
// outcome's third field is true exactly in the rows where no repository failed.
struct OutcomeCase {
  const char* name;
  std::vector<GitHubError> errors;
  std::size_t repos;
  std::optional<std::uint64_t> remaining;
  std::int64_t poll_secs;
  RoundOutcome expected;
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }
};

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

// The rows are checked in precedence order: rate limit, rejected token, all repositories failed,
// then a low budget.
TEST_P(Outcome, FirstRuleThatAppliesWins) {
  const auto& c = GetParam();
  EXPECT_EQ(decide_round_outcome(c.errors, c.repos, c.remaining, c.poll_secs), c.expected);
}

const GitHubError LIMITED = GitHubError::rate_limited("2024-05-01 13:00:00 UTC");
const GitHubError REJECTED = GitHubError::unauthorized();
const GitHubError DOWN = GitHubError::network("connection refused");
const std::string LIMITED_TEXT = "rate limited by GitHub until 2024-05-01 13:00:00 UTC";
const std::string REJECTED_TEXT =
    "GitHub rejected the token (401); check github_token / `gh auth status`";
const std::string LOW = "GitHub API budget low; polling less often";

// Thresholds traced by the rows: a rate limit waits three intervals (3600 gives 10800). All
// failing waits 60 and shows the first error. A remainder of 149 is low and waits max(1800,
// interval), while 150 is not low. One failure among two repositories keeps the normal interval
// with no error.
INSTANTIATE_TEST_SUITE_P(
    Rows, Outcome,
    ::testing::Values(
        OutcomeCase{"RateLimitBeatsARejectedToken",
                    {REJECTED, LIMITED},
                    2,
                    100,
                    300,
                    {LIMITED_TEXT, 900, false}},
        OutcomeCase{"RateLimitIsThreePollIntervals",
                    {LIMITED},
                    5,
                    std::nullopt,
                    3600,
                    {LIMITED_TEXT, 10800, false}},
        OutcomeCase{
            "RejectedToken", {DOWN, REJECTED}, 3, std::nullopt, 300, {REJECTED_TEXT, 300, false}},
        OutcomeCase{"AllFailedGivesTheFirstError",
                    {DOWN, GitHubError::http(500, "x")},
                    2,
                    std::nullopt,
                    300,
                    {"network: connection refused", 60, false}},
        OutcomeCase{"SomeFailed", {DOWN}, 2, 4000, 300, {std::nullopt, 300, false}},
        OutcomeCase{"LowBudgetWaitsAtLeastHalfAnHour", {}, 2, 149, 300, {LOW, 1800, true}},
        OutcomeCase{"LowBudgetWithALongerInterval", {}, 2, 149, 3600, {LOW, 3600, true}},
        OutcomeCase{"ExactlyTheLimitIsNotLow", {}, 2, 150, 300, {std::nullopt, 300, true}},
        OutcomeCase{"AllFailedBeatsLowBudget",
                    {DOWN},
                    1,
                    3,
                    300,
                    {"network: connection refused", 60, false}},
        OutcomeCase{"NothingToFetch", {}, 0, std::nullopt, 300, {std::nullopt, 300, true}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mirel::app
