/*
 * Tests the poll loop without real time or network, driving it one pass at a time against a fake
 * GitHub server. The FirstDue table checks `first_due_time` on cached snapshots with a 300 s
 * interval. The PollPasses fixture builds the app through AppHarness, swaps the loop's waits for
 * ones that only advance the harness clock, and records each round start from the `mirel:snapshot`
 * events the shell emits. The tests on that fixture cover scheduling, refresh requests, the delay
 * after each outcome, configuration reloads and odd configuration files, the sweep of temporaries,
 * window saving and a closed refresh channel.
 */
#include "mirel/app/poll_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "app_harness.h"
#include "fake_github.h"
#include "mirel/app/actions.h"
#include "mirel/app/tray.h"
#include "mirel/app/window_state.h"
#include "mirel/testing/file.h"
#include "mirel/testing/left_temporaries.h"
#include "mirel/testing/odd_files.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
using mirel::testing::FakeGitHub;
using mirel::testing::FakeRepo;
using mirel::testing::Fault;
using mirel::testing::read_file;
using mirel::testing::Route;
using nlohmann::json;
using testing::AppHarness;
using testing::config_with;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::test_now;

// An entry fetched at `fetched_at` whose statistics hold the windows `ids`.
RepoEntry entry(std::string repo, OptTime fetched_at, std::optional<std::vector<std::string>> ids,
                OptTime latest_build_at = std::nullopt) {
  // With `ids` given, the entry gets statistics holding one empty activity per window id and
  // `latest_build_at`; with `std::nullopt` it has no statistics at all, and `latest_build_at` is
  // then dropped.
  RepoEntry e;
  e.repo = std::move(repo);
  e.fetched_at = fetched_at;
  if (ids) {
    e.stats = RepoStats{};
    for (const auto& id : *ids) e.stats->recent[id] = Activity{};
    e.stats->latest_build_at = latest_build_at;
  }
  return e;
}

// The windows a complete entry holds; the FirstDue cases show that lacking "7d" or "all" makes the
// cache incomplete, so the first round is due at once.
const std::vector<std::string> ALL_IDS = {"10m", "30m", "1h", "4h", "12h", "1d", "7d", "all"};

std::vector<std::string> without(std::string id) {
  auto ids = ALL_IDS;
  // `id` must be one of ALL_IDS, since the iterator `find` returns is erased unchecked.
  ids.erase(std::find(ids.begin(), ids.end(), id));
  return ids;
}

// Adds the "release" window, which an entry with a latest build time needs before it counts as
// complete.
std::vector<std::string> with_release() {
  auto ids = ALL_IDS;
  ids.push_back("release");
  return ids;
}

Snapshot of(std::vector<RepoEntry> entries) {
  Snapshot s;
  s.repos = std::move(entries);
  return s;
}

// One row of the FirstDue table: a cached snapshot and the first due time expected for it.
struct DueCase {
  const char* name;
  Snapshot snapshot;
  Time expected;
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const DueCase& c, std::ostream* out) { *out << c.name; }
};

class FirstDue : public ::testing::TestWithParam<DueCase> {};

// The interval is 300 s: a complete cache is due 300 s after its oldest fetch, and anything
// incomplete is due at `now`.
TEST_P(FirstDue, WaitsOnlyForACompleteFreshCache) {
  EXPECT_EQ(first_due_time(GetParam().snapshot, test_now(), 300), GetParam().expected);
}

// Every expected time in the table below is built from this value.
const Time NOW = test_now();
const Time TWO_MINUTES_AGO = NOW - 2min;

// Worked cases: fetches 1 and 2 minutes ago give NOW - 2min + 300s, so the oldest fetch decides;
// NOW - 300s + 1ms gives NOW + 1ms, so there is no rounding to whole seconds; a fetch an hour
// ahead stays due an hour plus 300 s ahead rather than being clamped to now; a fetch near
// `Time::min()` gives NOW.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, FirstDue,
    ::testing::Values(
        DueCase{"Empty", {}, NOW},
        DueCase{"CompleteAndFresh",
                of({entry("o/a", NOW - 1min, ALL_IDS), entry("o/b", TWO_MINUTES_AGO, ALL_IDS)}),
                TWO_MINUTES_AGO + 300s},
        DueCase{"Without7d", of({entry("o/a", TWO_MINUTES_AGO, without("7d"))}), NOW},
        DueCase{"WithoutAll", of({entry("o/a", TWO_MINUTES_AGO, without("all"))}), NOW},
        DueCase{"LatestBuildWithoutRelease",
                of({entry("o/a", TWO_MINUTES_AGO, ALL_IDS, NOW - 24h)}), NOW},
        DueCase{"LatestBuildWithRelease",
                of({entry("o/a", TWO_MINUTES_AGO, with_release(), NOW - 24h)}),
                TWO_MINUTES_AGO + 300s},
        DueCase{"NotFoundEntryWithoutStatistics", of({entry("o/a", TWO_MINUTES_AGO, std::nullopt)}),
                TWO_MINUTES_AGO + 300s},
        DueCase{
            "AnEntryNeverFetched",
            of({entry("o/a", TWO_MINUTES_AGO, ALL_IDS), entry("o/b", std::nullopt, std::nullopt)}),
            NOW},
        DueCase{"JustUnderTheIntervalInWholeSeconds", of({entry("o/a", NOW - 300s + 1ms, ALL_IDS)}),
                NOW + 1ms},
        DueCase{"ExactlyTheInterval", of({entry("o/a", NOW - 300s, ALL_IDS)}), NOW},
        DueCase{"FetchedInTheFuture", of({entry("o/a", NOW + 1h, ALL_IDS)}), NOW + 1h + 300s},
        DueCase{"FetchedCenturiesAgo", of({entry("o/a", Time::min() + 1h, ALL_IDS)}), NOW}),
    [](const auto& info) { return info.param.name; });

// A planned end of one wait: `after` passes, then `requests` arrive.
struct Wake {
  // How far the clock moves before the wait ends.
  std::chrono::seconds after;
  // How many refresh requests are sent at that moment, through the same `request_refresh` the app
  // uses.
  int requests = 0;
};

// Runs a PollLoop whose waits take no real time, over one quiet repository, and keeps what the
// tests look at: planned wakes, the results of the waits, round start times and a count of sleeps.
class PollPasses : public ::testing::Test {
 protected:
  // The harness must point at the fake server before `start` builds the app.
  PollPasses() {
    harness.github = &github;
    github.add_repo(quiet_repo("a"));
    // The time of every round start, as the page sees it.
    harness.shell.on_emit([this](const testing::Emitted& e) {
      // A round start is the first snapshot with `refreshing` true after one without it, so the
      // several snapshots published during a single round count once.
      if (e.event == "mirel:snapshot" && json::parse(e.payload)["refreshing"] == true &&
          !in_round_) {
        round_starts.push_back(harness.clock.now());
      }
      // Updated after the check above, so the check compares against the previous snapshot's
      // state.
      if (e.event == "mirel:snapshot") in_round_ = json::parse(e.payload)["refreshing"] == true;
    });
  }

  // Only the owner and the name are set; every other field keeps FakeRepo's defaults.
  static FakeRepo quiet_repo(std::string name) {
    FakeRepo repo;
    repo.owner = "octo";
    repo.name = std::move(name);
    return repo;
  }

  // Call once per test, after any arrangement of the harness or server, since the app is built
  // here and the harness's receiver is moved into the loop.
  void start(Config config, Snapshot snapshot = {}) {
    harness.make_app(std::move(config), std::move(snapshot));
    EXPECT_TRUE(build_tray(*harness.app, default_config()));
    // The loop takes the harness's receiver, so waits read requests sent through the harness's
    // state.
    loop.emplace(*harness.app, std::move(*harness.receiver), fake_waits());
  }

  // Waits end at once: as planned, else with what is queued, else after the full time.
  PollWaits fake_waits() {
    // Each wait first plays the next planned Wake, if any, then polls the receiver without
    // blocking; only a Timeout moves the clock by the full timeout, as a real wait would.
    return PollWaits{
        .wait =
            [this](RefreshReceiver& receiver, std::chrono::seconds timeout) {
              if (!planned.empty()) {
                const Wake wake = planned.front();
                planned.pop_front();
                harness.clock.advance(wake.after);
                for (int i = 0; i < wake.requests; ++i) request_refresh(*harness.state);
              }
              // A zero timeout returns at once with a request or close already queued, else with
              // Timeout.
              const RefreshWake result = receiver.wait_for(0s);
              if (result == RefreshWake::Timeout) harness.clock.advance(timeout);
              wakes.push_back(result);
              return result;
            },
        .sleep =
            [this](std::chrono::seconds duration) {
              // The clock moves by the sleep's length, and the count lets a test tell sleeps from
              // waits.
              harness.clock.advance(duration);
              ++sleeps;
            },
    };
  }

  void passes(int count) {
    for (int i = 0; i < count; ++i) loop->run_pass();
  }
  // Passes until `rounds` rounds have started (at most `limit` passes).
  void passes_until_round(std::size_t rounds, int limit = 1000) {
    while (round_starts.size() < rounds && limit-- > 0) loop->run_pass();
    // Fails when `limit` ran out before the wanted number of rounds had started.
    ASSERT_EQ(round_starts.size(), rounds);
  }
  // Returns a copy, so later passes do not change what a test holds.
  Snapshot snapshot() { return harness.state->snapshot.copy(); }
  // Every snapshot the page was sent, oldest first, parsed from its JSON payload.
  std::vector<json> published() {
    std::vector<json> out;
    for (const auto& p : harness.shell.payloads("mirel:snapshot")) out.push_back(json::parse(p));
    return out;
  }

  FakeGitHub github;
  AppHarness harness;
  std::optional<PollLoop> loop;
  std::deque<Wake> planned;
  std::vector<RefreshWake> wakes;
  std::vector<Time> round_starts;
  int sleeps = 0;

 private:
  // Whether the last published snapshot was `refreshing`, which the round-start hook reads and
  // updates.
  bool in_round_ = false;
};

// A one-entry cache for octo/a that is complete, so only its fetch time decides when the first
// round is due.
Snapshot warm_cache(Time fetched_at) { return of({entry("octo/a", fetched_at, ALL_IDS)}); }

// A fetch 2 minutes old with a 300 s interval makes the first round due at NOW + 3min, and
// start-up emits nothing; the first pass only waits and updates the tooltip.
TEST_F(PollPasses, AWarmStartShowsItsDueTimeAndRunsTheFirstRoundThen) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  EXPECT_EQ(snapshot().next_refresh_at, NOW + 3min);
  EXPECT_TRUE(harness.shell.emitted().empty());

  passes(1);
  EXPECT_TRUE(round_starts.empty());
  EXPECT_EQ(harness.shell.tooltips().size(), 1u);
  passes_until_round(1);
  EXPECT_EQ(round_starts[0], NOW + 3min);
}

TEST_F(PollPasses, ARequestBeforeTheFirstRoundStartsItAtOnce) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  // The first wait ends 5 s in with one request, and the next pass starts the round then.
  planned = {{5s, 1}};
  passes(2);
  EXPECT_THAT(round_starts, ElementsAre(NOW + 5s));
}

// An empty cache starts the first round at NOW, and the round takes no clock time; the request 10
// s after its end only updates the tooltip, while the one at 20 s starts the second round.
TEST_F(PollPasses, ARequestWithinFifteenSecondsOfARoundsEndIsTakenWithoutEffect) {
  start(config_with({"octo/a"}));
  planned = {{10s, 1}, {10s, 1}};
  passes(1);
  EXPECT_THAT(round_starts, ElementsAre(NOW));
  const auto tooltips = harness.shell.tooltips().size();
  passes(1);  // woken 10 s after the round
  EXPECT_EQ(round_starts.size(), 1u);
  EXPECT_EQ(harness.shell.tooltips().size(), tooltips + 1);
  passes(1);  // woken 20 s after the round
  EXPECT_THAT(round_starts, ElementsAre(NOW, NOW + 20s));
}

// Three requests are sent while the first round publishes its snapshot; they make a single Request
// wake and one fetch of statistics, and the later waits time out.
TEST_F(PollPasses, RequestsDuringARoundCountAsOne) {
  start(config_with({"octo/a"}));
  bool sent = false;
  harness.shell.on_emit([&](const testing::Emitted& e) {
    if (e.event == "mirel:snapshot" && !sent) {
      sent = true;
      for (int i = 0; i < 3; ++i) request_refresh(*harness.state);
    }
  });
  passes(3);
  EXPECT_THAT(wakes, ElementsAre(RefreshWake::Request, RefreshWake::Timeout, RefreshWake::Timeout));
  EXPECT_EQ(github.count(Route::Stats), 1u);  // one round only
}

// One outcome of a round: how the server or harness is set up, the expected gap between round
// starts in seconds, and the start of the status it should leave, or none.
struct DelayCase {
  const char* name;
  std::function<void(FakeGitHub&, AppHarness&)> arrange;
  std::int64_t delay_secs;
  std::optional<std::string> status_start;
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const DelayCase& c, std::ostream* out) { *out << c.name; }
};

class RoundDelay : public PollPasses, public ::testing::WithParamInterface<DelayCase> {};

// The three round starts must be evenly spaced by the case's delay, so the delay does not build up
// from round to round.
TEST_P(RoundDelay, SchedulesTheNextRoundsWithoutCompounding) {
  GetParam().arrange(github, harness);
  start(config_with({"octo/a"}));
  passes_until_round(3, 2000);
  const auto delay = std::chrono::seconds(GetParam().delay_secs);
  EXPECT_THAT(round_starts, ElementsAre(NOW, NOW + delay, NOW + 2 * delay));
  const auto status = snapshot().error;
  if (GetParam().status_start) {
    ASSERT_TRUE(status);
    EXPECT_THAT(*status, StartsWith(*GetParam().status_start));
  } else {
    EXPECT_EQ(status, std::nullopt);
  }
}

// The delay after each outcome: 300 s normally and without a token, an HTTP client or a valid
// token; 900 s when rate limited; 60 s when every request failed with 502; 1800 s when only 149
// requests of the budget remain.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RoundDelay,
    ::testing::Values(
        DelayCase{"Normal", [](FakeGitHub&, AppHarness&) {}, 300, std::nullopt},
        DelayCase{"NoToken", [](FakeGitHub&, AppHarness& h) { h.token.reset(); }, 300,
                  "no GitHub token"},
        DelayCase{"NoHttpClient", [](FakeGitHub&, AppHarness& h) { h.github = nullptr; }, 300,
                  "network: "},
        DelayCase{"RateLimited",
                  [](FakeGitHub& g, AppHarness&) {
                    g.inject(Route::Any, Fault::rate_limited(429, NOW + 1h), 3);
                  },
                  900, "rate limited by GitHub until "},
        DelayCase{"TokenRejected",
                  [](FakeGitHub& g, AppHarness&) {
                    g.inject(Route::Any, Fault::http(401, R"({"message":"Bad credentials"})"), 3);
                  },
                  300, "GitHub rejected the token (401)"},
        DelayCase{"AllFailed",
                  [](FakeGitHub& g, AppHarness&) {
                    g.inject(Route::Any, Fault::http(502, R"({"message":"Bad Gateway"})"), 3);
                  },
                  60, "GitHub HTTP 502: Bad Gateway"},
        DelayCase{"LowBudget",
                  [](FakeGitHub& g, AppHarness&) {
                    g.edit_repo("octo/a", [](FakeRepo& r) { r.rate_limit_remaining = 149; });
                  },
                  1800, "GitHub API budget low; polling less often"}),
    [](const auto& info) { return info.param.name; });

// Differs from the starting configuration in its repositories, its always-on-top setting and its
// shortcut, so a reload shows in each of them.
const char* CONFIG_B = R"(repos = ["octo/b"]
[window]
always_on_top = true
[shortcuts]
toggle_window = "Ctrl+K"
)";

// One pass after the edit publishes meta and then the reloaded snapshot, applies the window
// setting, the shortcut and the repository list, and starts no round.
TEST_F(PollPasses, AChangedConfigurationIsReloadedAndApplied) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  harness.write_config(CONFIG_B);
  passes(1);
  const auto emitted = harness.shell.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "mirel:meta");
  EXPECT_EQ(json::parse(emitted[0].payload)["always_on_top"], true);
  EXPECT_EQ(json::parse(emitted[0].payload)["shortcut"], "Ctrl+K");
  EXPECT_EQ(emitted[1].event, "mirel:snapshot");
  const json reloaded = json::parse(emitted[1].payload);
  ASSERT_EQ(reloaded["repos"].size(), 1u);
  EXPECT_EQ(reloaded["repos"][0]["repo"], "octo/b");
  EXPECT_TRUE(harness.shell.main_window()->state().always_on_top);
  EXPECT_EQ(harness.shell.shortcut(), (Shortcut{true, false, false, false, "K"}));
  EXPECT_EQ(harness.state->config.lock()->repos, std::vector<std::string>{"octo/b"});
  EXPECT_TRUE(round_starts.empty());

  passes(3);  // the stamp did not change again
  EXPECT_EQ(harness.shell.emitted().size(), 2u);
}

// The poll thread never waits for the desktop's answer to a changed shortcut (a dialog
// may stay open for minutes): the pass ends with meta and the snapshot published, and the
// outcome's line comes when the answer does.
TEST_F(PollPasses, AReloadDoesNotWaitForTheDesktopsAnswer) {
  // With the shortcut outcome held, the pass still registers the shortcut once and publishes meta
  // and the snapshot, and logs nothing yet.
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  harness.shell.hold_shortcut_outcomes(true);
  harness.write_config(CONFIG_B);
  passes(1);
  EXPECT_EQ(harness.shell.register_count(), 1);
  EXPECT_EQ(harness.shell.payloads("mirel:meta").size(), 1u);
  EXPECT_EQ(harness.shell.payloads("mirel:snapshot").size(), 1u);
  EXPECT_TRUE(harness.errors.lines().empty());

  // The error line appears only when the desktop's answer is settled.
  harness.shell.settle_shortcut(ShortcutOutcome::declined("the user declined"));
  EXPECT_THAT(harness.errors.lines(),
              ::testing::ElementsAre("Could not register shortcut Ctrl+K: the user declined"));
}

// Two passes over a broken file publish one snapshot, so the error is sent once rather than on
// every pass; the old repositories stay in effect and no meta goes out.
TEST_F(PollPasses, AFailedReloadShowsConfigErrorUntilAGoodReloadClearsIt) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  harness.write_config("repos = [\n");
  passes(2);
  auto snaps = published();
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_THAT(snaps[0]["error"].get<std::string>(), StartsWith("Config error: config: "));
  EXPECT_EQ(snaps[0]["repos"][0]["repo"], "octo/a");
  EXPECT_EQ(harness.state->config.lock()->repos, std::vector<std::string>{"octo/a"});
  EXPECT_TRUE(harness.shell.payloads("mirel:meta").empty());

  // A good file then clears the error and brings in its repositories.
  harness.write_config(CONFIG_B);
  passes(1);
  snaps = published();
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1]["error"], nullptr);
  EXPECT_EQ(snaps[1]["repos"][0]["repo"], "octo/b");
}

TEST_F(PollPasses, AFailedReloadIsReplacedByTheNextRoundsStatus) {
  // The user's earlier configuration stays in effect, so the error is a notice that
  // the next round's own status takes the place of.
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  // The broken file's error is gone once the next round has run and left its own status, which is
  // none.
  harness.write_config("repos = [\n");
  passes_until_round(1);
  passes(1);
  EXPECT_EQ(snapshot().error, std::nullopt);
}

// An error left from start-up stays visible through a round that reports no status of its own.
TEST_F(PollPasses, AConfigErrorFromTheStartOutlastsRoundsWithoutAStatusOfTheirOwn) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  // As start-up leaves it when the file did not load: the program runs on the defaults.
  harness.state->config_error.set("Config error: config: at start");
  harness.write_config("repos = [\n");
  passes_until_round(1);
  passes(1);
  EXPECT_THAT(published().back()["error"].get<std::string>(), StartsWith("Config error: config: "));
  EXPECT_THAT(snapshot().error.value_or(""), StartsWith("Config error: config: TOML"));

  // A round's own status shows instead while it lasts.
  harness.token.reset();
  // A round without a token shows its own status instead of the configuration error.
  passes_until_round(2, 100);
  EXPECT_THAT(snapshot().error.value_or(""), StartsWith("no GitHub token"));

  // And after it the configuration's error is back, until a good file loads.
  harness.token = "test-token";
  // Once a round ends with no status of its own, the configuration error is shown again until the
  // good file below loads.
  passes_until_round(3, 100);
  passes(1);
  EXPECT_THAT(snapshot().error.value_or(""), StartsWith("Config error: config: TOML"));
  harness.write_config(CONFIG_B);
  passes(1);
  EXPECT_EQ(published().back()["error"], nullptr);
  passes_until_round(4, 100);
  passes(1);
  EXPECT_EQ(snapshot().error, std::nullopt);
}

// The configuration file turns into a link that leads nowhere (the dotfiles folder it
// lives in was unmounted), a loop of links, a FIFO or a device while the program runs.
class PollPassesBesideAnOddConfig : public PollPasses,
                                    public ::testing::WithParamInterface<mirel::testing::OddEntry> {
};

// Whatever kind of odd entry replaces the file, the pass must end without blocking on it, publish
// an error naming the path, leave the entry as it was and keep the loaded repositories.
TEST_P(PollPassesBesideAnOddConfig, ShowTheErrorAndKeepTheFileAndTheConfiguration) {
  harness.write_config("repos = [\"octo/a\"]\n");
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  std::filesystem::remove(harness.config_path());
  mirel::testing::make_odd_entry(GetParam().kind, harness.config_path());
  const std::string before = mirel::testing::entry_description(harness.config_path());

  // `call_within` gives no value when the pass did not finish in time, which the assertion below
  // reports.
  const auto passed = mirel::testing::call_within({harness.config_path()}, [this] {
    passes(1);
    return true;
  });
  ASSERT_TRUE(passed.has_value()) << "the poll thread waited on the file";
  ASSERT_FALSE(published().empty());
  EXPECT_EQ(published().back()["error"],
            "Config error: " + harness.config_path().string() + ": " + GetParam().error);
  EXPECT_EQ(mirel::testing::entry_description(harness.config_path()), before);
  EXPECT_EQ(harness.state->config.lock()->repos, std::vector<std::string>{"octo/a"});
}

INSTANTIATE_TEST_SUITE_P(OddFiles, PollPassesBesideAnOddConfig,
                         ::testing::ValuesIn(mirel::testing::blocking_or_dangling_entries()),
                         [](const auto& info) { return info.param.name; });

// A round removes only the temporary of an ended process that is older than the abandoned age; the
// one of this live process stays, and so does the ended process's fresh one, whose age is left as
// written.
TEST_F(PollPasses, ARoundSweepsTheRawFolderOfDeadWritersTemporaries) {
  const pid_t dead = mirel::testing::ended_process();
  const auto raw = harness.cache_folder() / "raw";
  const auto left = temporary_path_for(raw / "octo@a.json", dead, 1);
  const auto live = temporary_path_for(raw / "octo@b.json", ::getpid(), 1);
  const auto unseen = temporary_path_for(raw / "octo@c.json", dead, 1);
  mirel::testing::write_file(left, "{");
  mirel::testing::set_age(left, ABANDONED_TEMPORARY_AGE + std::chrono::minutes(10));
  mirel::testing::write_file(live, "{");
  mirel::testing::write_file(unseen, "{");
  start(config_with({"octo/a"}));
  passes_until_round(1);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(unseen));
}

// A round's missing-token status survives a reload of a good file.
TEST_F(PollPasses, AGoodReloadLeavesARoundStatusAlone) {
  start(config_with({"octo/a"}));
  harness.token.reset();
  passes(1);
  ASSERT_TRUE(snapshot().error);
  harness.write_config(CONFIG_B);
  passes(1);
  EXPECT_THAT(published().back()["error"].get<std::string>(), StartsWith("no GitHub token"));
}

// The first pass writes the default text back and switches to the default configuration; the
// second reads that file once more and publishes; the third finds nothing new.
TEST_F(PollPasses, ADeletedConfigurationIsRecreatedAndThenReadOnceMore) {
  harness.write_config(CONFIG_B);
  start(config_with({"octo/b"}), of({entry("octo/b", NOW - 2min, ALL_IDS)}));
  std::filesystem::remove(harness.config_path());
  passes(1);
  EXPECT_EQ(read_file(harness.config_path()), DEFAULT_CONFIG_TEXT);
  EXPECT_EQ(harness.state->config.lock()->repos, default_config().repos);
  EXPECT_EQ(published().size(), 1u);
  passes(1);
  EXPECT_EQ(published().size(), 2u);
  passes(1);
  EXPECT_EQ(published().size(), 2u);
}

// A dirty window geometry is written on the next pass.
TEST_F(PollPasses, EveryPassSavesAMovedWindow) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  harness.state->window_geometry.set(WindowState{1, 2, 640, 480});
  harness.state->window_dirty = true;
  passes(1);
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({1, 2, 640, 480}));
}

// The saved window file keeps mode 0600 after it is rewritten.
TEST_F(PollPasses, ASavedWindowKeepsTheFilesPrivateMode) {
  mirel::testing::write_file(harness.window_state_path(), window_state_text({0, 0, 10, 10}));
  std::filesystem::permissions(harness.window_state_path(), std::filesystem::perms(0600));
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  harness.state->window_geometry.set(WindowState{1, 2, 640, 480});
  harness.state->window_dirty = true;
  passes(1);
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({1, 2, 640, 480}));
  EXPECT_EQ(std::filesystem::status(harness.window_state_path()).permissions(),
            std::filesystem::perms(0600));
}

// Without a sender every wait returns Closed and the loop sleeps instead; the two sleeps move the
// clock by 30 s in all, and the waits add nothing, because the clock moves on a wait only at a
// timeout.
TEST_F(PollPasses, AClosedChannelIsSleptOnInstead) {
  start(config_with({"octo/a"}), warm_cache(NOW - 2min));
  harness.state->refresh_sender.set(std::nullopt);
  passes(2);
  EXPECT_THAT(wakes, ElementsAre(RefreshWake::Closed, RefreshWake::Closed));
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(harness.clock.now(), NOW + 30s);
}

}  // namespace
}  // namespace mirel::app
