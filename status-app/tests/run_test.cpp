/*
 * Tests run, the program's start-up through a FakeShell. It loads or creates the configuration,
 * reads the cached snapshot and window state, builds the window and tray, answers commands and
 * starts the poll thread through AppServices. The Startup fixture replaces start_poller with a
 * stub that keeps the App and the refresh receiver. Tests can then drive a PollLoop pass by hand
 * instead of running a thread. Parameterised cases put odd or oversized entries at the program's
 * files, and a final test checks that start_named_thread names its thread.
 */
#include "mirel/app/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "app_harness.h"
#include "mirel/app/named_thread.h"
#include "mirel/app/poll_loop.h"
#include "mirel/testing/env.h"
#include "mirel/testing/file.h"
#include "mirel/testing/odd_files.h"
#include "mirel/testing/oversized_file.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
using mirel::testing::read_file;
using mirel::testing::write_file;
using nlohmann::json;
using testing::AppHarness;
using ::testing::ElementsAre;
using testing::FakeShell;
using ::testing::StartsWith;

class Startup : public ::testing::Test {
 protected:
  Startup() {
    services = harness.services();
    // The stub only keeps the App and receiver and reports success, so poller_app stays null when
    // run fails before reaching it.
    services.start_poller = [this](std::shared_ptr<App> app, RefreshReceiver receiver) {
      poller_app = std::move(app);
      poller_receiver.emplace(std::move(receiver));
      return Result<void, std::string>{};
    };
  }
  // Runs the program; `session` runs while the loop "runs".
  int run_with(std::function<void(FakeShell&)> session = {}) {
    // `session` runs while the shell's event loop would run, so commands see the fully started
    // program.
    harness.shell.set_session(std::move(session));
    return run(harness.shell, services);
  }
  // The reply text of a command the program knows.
  static std::string reply(FakeShell& shell, std::string_view name) {
    // Both unwraps assume the command exists and produced a reply.
    return shell.handlers().command(name, json::object()).value().value();
  }
  static json command(FakeShell& shell, std::string_view name) {
    return json::parse(reply(shell, name));
  }

  AppHarness harness;
  AppServices services;
  std::shared_ptr<App> poller_app;
  std::optional<RefreshReceiver> poller_receiver;
};

TEST_F(Startup, AMissingConfigurationIsCreatedQuietlyAndNotReloadedAtTheFirstPass) {
  json snapshot;
  EXPECT_EQ(run_with([&](FakeShell& shell) { snapshot = command(shell, "get_snapshot"); }), 0);
  // A missing configuration is written out as DEFAULT_CONFIG_TEXT without any error line; its list
  // has 15 repositories.
  EXPECT_EQ(read_file(harness.config_path()), DEFAULT_CONFIG_TEXT);
  EXPECT_TRUE(harness.errors.lines().empty());
  ASSERT_EQ(snapshot["repos"].size(), 15u);
  EXPECT_EQ(snapshot["repos"][0]["repo"], "vostrelan/ambrelle");
  EXPECT_EQ(snapshot["poll_secs"], 300);
  EXPECT_EQ(snapshot["stale_after_secs"], 900);

  // The poll thread got the handle and the channel; its first pass reloads nothing.
  ASSERT_TRUE(poller_app);
  harness.shell.clear_emitted();
  // The wait returns Timeout at once and the sleep does nothing, so run_pass does one pass without
  // time passing.
  PollLoop loop(*poller_app, std::move(*poller_receiver),
                {[](RefreshReceiver&, std::chrono::seconds) { return RefreshWake::Timeout; },
                 [](std::chrono::seconds) {}});
  // Without a token the pass fetches nothing, and the only publication to check is the
  // configuration reload.
  harness.token.reset();
  loop.run_pass();
  // The file just created is not reloaded, so no "mirel:meta" event is sent.
  EXPECT_TRUE(harness.shell.payloads("mirel:meta").empty());
}

TEST_F(Startup, AnInvalidConfigurationFallsBackToTheDefaultsWithOneLine) {
  // The list's closing bracket is missing, so parsing fails.
  write_file(harness.config_path(), "repos = [\"octo/a\"\n");
  json snapshot;
  EXPECT_EQ(run_with([&](FakeShell& shell) { snapshot = command(shell, "get_snapshot"); }), 0);
  const auto lines = harness.errors.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("Could not load ~/.mirel_status_config.toml (config: "));
  EXPECT_THAT(lines[0], ::testing::EndsWith("); using defaults"));
  EXPECT_EQ(snapshot["repos"].size(), 15u);
  // The defaults are used in memory only; the user's file is left as it was.
  EXPECT_EQ(read_file(harness.config_path()), "repos = [\"octo/a\"\n");
}

TEST_F(Startup, AnInvalidConfigurationIsShownInTheWindowFromTheStartUntilAGoodFileLoads) {
  write_file(harness.config_path(), "repos = [\"octo/a\"\n");
  json snapshot;
  EXPECT_EQ(run_with([&](FakeShell& shell) { snapshot = command(shell, "get_snapshot"); }), 0);
  EXPECT_THAT(snapshot["error"].get<std::string>(),
              StartsWith("Config error: config: TOML parse error at line "));

  ASSERT_TRUE(poller_app);
  harness.shell.clear_emitted();
  harness.write_config("repos = [\"octo/a\"]\n");
  harness.token.reset();
  PollLoop loop(*poller_app, std::move(*poller_receiver),
                {[](RefreshReceiver&, std::chrono::seconds) { return RefreshWake::Timeout; },
                 [](std::chrono::seconds) {}});
  loop.run_pass();
  const auto published = harness.shell.payloads("mirel:snapshot");
  ASSERT_FALSE(published.empty());
  // The pass finds the corrected file and publishes a snapshot with the new list and no error.
  const json reloaded = json::parse(published.front());
  EXPECT_EQ(reloaded["error"], nullptr);
  EXPECT_EQ(reloaded["repos"].size(), 1u);
}

TEST_F(Startup, AConfigErrorSavedByAnEarlierRunGoesWhenTheFileLoads) {
  write_file(harness.config_path(), "repos = [\"octo/a\"]\n");
  Snapshot cached;
  // A config error stored in the cache from an earlier run is dropped once the file loads.
  cached.error = "Config error: config: TOML parse error at line 1, column 9\n";
  write_file(harness.snapshot_path(), snapshot_to_json(cached));
  json snapshot;
  run_with([&](FakeShell& shell) { snapshot = command(shell, "get_snapshot"); });
  EXPECT_EQ(snapshot["error"], nullptr);
}

// What stands at the configuration file, snapshot.json and the window-state file is
// a link that leads nowhere, a loop of links, a FIFO or a device: the program starts
// without waiting on any of them, keeps the user's configuration entry as it is, and
// says why the configuration was not loaded, on standard error and in the window.
class StartupBesideOddFiles : public Startup,
                              public ::testing::WithParamInterface<mirel::testing::OddEntry> {};

TEST_P(StartupBesideOddFiles, StartsAtOnceWithTheDefaultsAndSaysWhy) {
  const auto kind = GetParam().kind;
  const std::vector<std::filesystem::path> paths = {harness.config_path(), harness.snapshot_path(),
                                                    harness.window_state_path()};
  for (const auto& path : paths) {
    std::filesystem::create_directories(path.parent_path());
    mirel::testing::make_odd_entry(kind, path);
  }
  const std::string config_before = mirel::testing::entry_description(harness.config_path());

  json snapshot;
  // The assertion below treats an empty result as run having blocked on one of the paths.
  const auto status = mirel::testing::call_within(paths, [&] {
    return run_with([&](FakeShell& shell) { snapshot = command(shell, "get_snapshot"); });
  });
  ASSERT_TRUE(status.has_value()) << "the start waited on a file";
  EXPECT_EQ(*status, 0);
  const std::string why = harness.config_path().string() + ": " + GetParam().error;
  EXPECT_THAT(harness.errors.lines(), ElementsAre("Could not load ~/.mirel_status_config.toml (" +
                                                  why + "); using defaults"));
  EXPECT_EQ(snapshot["error"], "Config error: " + why);
  EXPECT_EQ(snapshot["repos"].size(), 15u);
  // The configuration entry is left exactly as it was made.
  EXPECT_EQ(mirel::testing::entry_description(harness.config_path()), config_before);
}

INSTANTIATE_TEST_SUITE_P(OddFiles, StartupBesideOddFiles,
                         ::testing::ValuesIn(mirel::testing::blocking_or_dangling_entries()),
                         [](const auto& info) { return info.param.name; });

// The configuration file, snapshot.json and the window-state file are 100 GB each (a
// disk image linked there, a mistaken truncate): the program starts and shows its
// window as for unreadable files, without taking a byte of any of them.
class StartupBesideOversizedFiles
    : public Startup,
      public ::testing::WithParamInterface<mirel::testing::OversizedEntry> {};

TEST_P(StartupBesideOversizedFiles, StartsWithTheDefaultsCentredAndSaysWhy) {
  for (const auto& path :
       {harness.config_path(), harness.snapshot_path(), harness.window_state_path()}) {
    std::filesystem::create_directories(path.parent_path());
    mirel::testing::make_oversized_entry(GetParam(), path);
  }
  // A snapshot file over the bound reads as an empty Snapshot.
  EXPECT_EQ(read_cached_snapshot(harness.snapshot_path()), Snapshot{});

  json snapshot;
  EXPECT_EQ(run_with([&](FakeShell& shell) {
              snapshot = command(shell, "get_snapshot");
              (void)shell.handlers().command("window_ready", json::object());
            }),
            0);
  const std::string why = harness.config_path().string() + ": file too large (more than 64 MiB)";
  EXPECT_THAT(harness.errors.lines(), ElementsAre("Could not load ~/.mirel_status_config.toml (" +
                                                  why + "); using defaults"));
  EXPECT_EQ(snapshot["error"], "Config error: " + why);
  EXPECT_EQ(snapshot["repos"].size(), 15u);
  EXPECT_EQ(snapshot["repos"][0]["fetched_at"], nullptr);
  EXPECT_THAT(harness.shell.main_window()->calls(),
              ::testing::IsSupersetOf({"set_size_logical 1340x560", "center", "show"}));
  EXPECT_EQ(std::filesystem::file_size(harness.config_path()),
            mirel::testing::OVERSIZED_FILE_BYTES);
}

INSTANTIATE_TEST_SUITE_P(OversizedFiles, StartupBesideOversizedFiles,
                         ::testing::ValuesIn(mirel::testing::oversized_entries()),
                         [](const auto& info) { return info.param.name; });

TEST_F(Startup, TheCachedSnapshotIsKeptButNotItsRoundStateOrIntervals) {
  write_file(harness.config_path(),
             "repos = [\"octo/kept\", \"octo/new\"]\npoll_minutes = 2.5\nstale_minutes = 15.5\n");
  Snapshot cached;
  cached.repos.resize(2);
  cached.repos[0].repo = "octo/gone";
  cached.repos[1].repo = "Octo/Kept";
  cached.repos[1].fetched_at = testing::test_now();
  cached.refreshing = true;
  cached.error = "earlier status";
  cached.next_refresh_at = testing::test_now() + 1h;
  cached.last_full_refresh_at = testing::test_now() - 1h;
  cached.rate_limit_remaining = 42;
  cached.poll_secs = 1;
  cached.stale_after_secs = 2;
  write_file(harness.snapshot_path(), snapshot_to_json(cached));

  std::string snapshot;
  run_with([&](FakeShell& shell) { snapshot = reply(shell, "get_snapshot"); });
  Snapshot expected = cached;
  // "octo/gone" is dropped, and "Octo/Kept" keeps its spelling and fetch time for the configured
  // "octo/kept". "octo/new" starts empty. Only refreshing and the intervals are reset: 2.5 minutes
  // give 150 seconds and 15.5 minutes give 930.
  expected.repos = {cached.repos[1], RepoEntry{}};
  expected.repos[1].repo = "octo/new";
  expected.refreshing = false;
  expected.poll_secs = 150;
  expected.stale_after_secs = 930;
  EXPECT_EQ(snapshot, snapshot_to_json(expected));
}

TEST_F(Startup, AnUnusableCachedSnapshotGivesAnEmptyOneQuietly) {
  write_file(harness.config_path(), "repos = [\"octo/a\"]\n");
  Snapshot fresh;
  fresh.repos.emplace_back().repo = "octo/a";
  fresh.poll_secs = 300;
  fresh.stale_after_secs = 900;
  Snapshot valid;
  valid.error = "kept only when the whole file is good";
  for (const std::string& text :
       {std::string("{"), snapshot_to_json(valid) + " x", std::string("\xff"), std::string("[]")}) {
    write_file(harness.snapshot_path(), text);
    std::string snapshot;
    harness.shell.set_session([&](FakeShell& shell) { snapshot = reply(shell, "get_snapshot"); });
    (void)run(harness.shell, services);
    EXPECT_EQ(snapshot, snapshot_to_json(fresh)) << text;
  }
  EXPECT_TRUE(harness.errors.lines().empty());
}

// The file one byte under its bound, its room taken by `[0,0,…]` in a member nobody reads:
// the most values a byte can hold. Read whole, it costs the text and the one repository.
TEST_F(Startup, ACachedSnapshotJustUnderItsBoundIsRead) {
  Snapshot cached;
  cached.repos.emplace_back().repo = "octo/kept";
  cached.repos[0].fetched_at = testing::test_now();
  std::string head = snapshot_to_json(cached);
  // The final brace becomes a comma so the padding member can follow.
  head.back() = ',';
  head += "\"unread\":[0";
  {
    std::filesystem::create_directories(harness.snapshot_path().parent_path());
    std::ofstream out(harness.snapshot_path(), std::ios::binary);
    out << head;
    const std::string zeros = [] {
      std::string pairs;
      // One chunk is 65536 pairs of two bytes, 131072 bytes.
      for (int i = 0; i < 65536; ++i) pairs += ",0";
      return pairs;
    }();
    std::uint64_t written = head.size();
    // Three bytes are reserved for the limit minus one and for the closing "]}".
    const std::uint64_t room = SNAPSHOT_FILE_LIMIT - 1 - 2;  // "]}" ends it
    for (; written + zeros.size() <= room; written += zeros.size()) out << zeros;
    for (; written + 2 <= room; written += 2) out << ",0";
    // When an odd byte is left over, a space fills it, so the total is exactly the limit minus
    // one.
    out << std::string(room - written, ' ') << "]}";
  }
  ASSERT_EQ(std::filesystem::file_size(harness.snapshot_path()), SNAPSHOT_FILE_LIMIT - 1);
  const Snapshot read = read_cached_snapshot(harness.snapshot_path());
  ASSERT_EQ(read.repos.size(), 1u);
  EXPECT_EQ(read.repos[0], cached.repos[0]);
}

TEST_F(Startup, TheCacheFolderFollowsXdgCacheHomeOnlyWhenAbsolute) {
  const auto cache_path = [this] {
    json meta;
    run_with([&](FakeShell& shell) { meta = command(shell, "get_meta"); });
    return meta["cache_path"].get<std::string>();
  };
  EXPECT_EQ(cache_path(), harness.snapshot_path().string());
  // A relative XDG_CACHE_HOME is ignored, and the cache falls back to .cache under the home
  // folder.
  mirel::testing::set_env("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(cache_path(), (harness.home() / ".cache" / "mirel-status" / "snapshot.json").string());
}

TEST_F(Startup, SetupPlacesTheWindowBuildsTheTrayAndAppliesTheSettings) {
  write_file(harness.config_path(),
             "repos = []\n[window]\nwidth = 900.0\nheight = 450.0\nalways_on_top = true\n");
  EXPECT_EQ(run_with(), 0);
  ASSERT_TRUE(harness.shell.description());
  const WindowDescription window = harness.shell.description()->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.transparent);
  EXPECT_FALSE(window.decorations);
  EXPECT_EQ(harness.shell.description()->version, "0.1.0");
  // The calls follow this order, from the configured size through the window settings.
  EXPECT_THAT(harness.shell.main_window()->calls(),
              ElementsAre("set_size_logical 900x450", "center", "set_always_on_top true",
                          "set_visible_on_all_workspaces true", "set_skip_taskbar true"));
  ASSERT_TRUE(harness.shell.tray());
  EXPECT_EQ(harness.shell.tray()->menu.size(), 7u);
  // The always_on_top setting shows as the tray's "on_top" item being checked.
  EXPECT_EQ(harness.shell.checked("on_top"), true);
  EXPECT_EQ(harness.shell.shortcut(), (Shortcut{true, true, false, false, "G"}));
  // Before any round, the tooltip says there is no data yet.
  EXPECT_THAT(harness.shell.tooltips(), ElementsAre("Mirel Status — no data yet"));
  EXPECT_TRUE(poller_app);
  // Nothing is published at start-up: the page asks.
  EXPECT_TRUE(harness.shell.emitted().empty());
}

TEST_F(Startup, TheHandlersReachTheProgram) {
  testing::FakeWindowState visible;
  visible.visible = true;
  visible.position = {5, 6};
  visible.size = {700, 400};
  int status = run_with([&](FakeShell& shell) {
    shell.main_window()->set_state(visible);
    (void)shell.handlers().window_event({WindowEvent::Kind::Moved, false});
    // Quitting asks the shell to exit with status 0.
    shell.handlers().menu_event("quit");
  });
  EXPECT_EQ(status, 0);
  EXPECT_THAT(harness.shell.exit_requests(), ElementsAre(0));
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({5, 6, 700, 400}));
}

TEST_F(Startup, ATrayThatCannotBeBuiltEndsTheRunBeforeThePollThread) {
  harness.shell.fail_tray("no status icon");
  // A failing tray ends run with EXIT_FAILURE before start_poller is called.
  EXPECT_EQ(run_with(), EXIT_FAILURE);
  EXPECT_THAT(harness.errors.lines(),
              ElementsAre("error while running Mirel Status: no status icon"));
  EXPECT_FALSE(poller_app);
}

TEST_F(Startup, AShellThatCannotRunIsReported) {
  harness.shell.fail_run("cannot open display");
  EXPECT_EQ(run_with(), EXIT_FAILURE);
  EXPECT_THAT(harness.errors.lines(),
              ElementsAre("error while running Mirel Status: cannot open display"));
}

TEST_F(Startup, APollThreadThatCannotStartEndsTheProgram) {
  // The threadsafe death-test style re-runs the test in a fresh process, so the exit does not take
  // the test runner with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  services.start_poller = [](std::shared_ptr<App>, RefreshReceiver) -> Result<void, std::string> {
    return fail(std::string("Resource temporarily unavailable"));
  };
  // The error line goes to real standard error so EXPECT_EXIT can match its text.
  services.error_line = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  EXPECT_EXIT((void)run_with(), ::testing::ExitedWithCode(EXIT_FAILURE),
              "spawn poll thread: Resource temporarily unavailable");
}

TEST(NamedThread, RunsTheBodyUnderItsName) {
  std::promise<std::string> seen;
  auto name = seen.get_future();
  ASSERT_TRUE(start_named_thread("mirel-poller", [&seen] {
    char buffer[16] = {};
    // The buffer holds 16 bytes, enough for the 12 characters of "mirel-poller" plus the
    // terminator.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen.set_value(buffer);
  }));
  EXPECT_EQ(name.get(), "mirel-poller");
}

}  // namespace
}  // namespace mirel::app
