/*
 * Builds an App for tests against the fake shell, inside a temporary directory whose "home" and
 * "cache" folders become HOME and XDG_CACHE_HOME. The services handed to the App are lambdas over
 * the harness's public fields, so a test changes how clock, token, connection or open requests
 * behave by setting those fields, even after the App exists. make_app replaces the refresh
 * receiver, the state and the App together. LineLog guards its lines with a mutex so callbacks on
 * any thread can record into it.
 */
#include "app_harness.h"

#include <utility>

#include "mirel/testing/file.h"

namespace mirel::app::testing {

void LineLog::add(std::string_view line) {
  // Each call takes the lock, so lines from several threads keep one total order.
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> LineLog::lines() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while other threads keep adding.
  return lines_;
}

void LineLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

Time test_now() {
  return Time(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1)) + std::chrono::hours(12);
}

AppHarness::AppHarness() {
  // The home folder is created here; the cache folder is left for the program to create.
  std::filesystem::create_directories(home());
  mirel::testing::set_env("HOME", home().c_str());
  mirel::testing::set_env("XDG_CACHE_HOME", (dir_ / "cache").c_str());
}

AppHarness::~AppHarness() {
  // The App refers to the state, and both to the shell: drop them first.
  app.reset();
  state.reset();
}

// Every lambda captures this, so the harness must outlive the App that holds these services.
AppServices AppHarness::services() {
  return AppServices{
      .clock =
          [this] {
            // The hook runs before the read, so it can move the clock and have this very read see
            // the new time.
            if (on_clock_read) on_clock_read();
            return clock.now();
          },
      .steady_clock = [this] { return steady_source(); },
      .find_token = [this](const Config&) -> Result<std::string, GitHubError> {
        // Reads token at each call, so clearing it mid-test makes the next round fail.
        if (!token) return fail(GitHubError::no_token());
        return *token;
      },
      .connect = [this](std::string t) -> Result<GitHubClient, GitHubError> {
        if (github == nullptr) return fail(GitHubError::network("no HTTP client in this test"));
        return GitHubClient::create(std::move(t), github->client_options());
      },
      .open_target = [this](const std::string& target) -> Result<void, std::string> {
        opened.add(target);
        if (open_error) return fail(*open_error);
        return {};
      },
      .error_line = [this](std::string_view line) { errors.add(line); },
      .start_poller = [](std::shared_ptr<App>, RefreshReceiver) -> Result<void, std::string> {
        return {};
      },
  };
}

App& AppHarness::make_app(Config config, Snapshot snapshot, bool with_cache) {
  // A fresh channel per App; the sender goes into the state and the receiver stays here for the
  // test to drain.
  auto [sender, rx] = make_refresh_channel();
  receiver.emplace(std::move(rx));
  std::optional<std::filesystem::path> cache;
  if (with_cache) cache = snapshot_path();
  // The old App is dropped before the state it refers to is replaced.
  app.reset();
  state = std::make_unique<AppState>(std::move(cache), std::move(config), read_config_stamp(),
                                     std::move(snapshot), std::move(sender));
  app = std::make_unique<App>(shell, *state, services());
  return *app;
}

void AppHarness::write_config(std::string_view text) {
  mirel::testing::write_file(config_path(), text);
  // A fixed, ever later stamp: two writes within one tick of the file system's clock
  // would otherwise look unchanged.
  ++stamp_bumps_;
  // The stamp is a fixed base plus one second per write: the first write gets base + 1 s, the
  // second base + 2 s.
  std::filesystem::last_write_time(
      config_path(), std::filesystem::file_time_type(std::chrono::hours(24 * 365 * 40)) +
                         std::chrono::seconds(stamp_bumps_));
}

Config config_with(std::vector<std::string> repos) {
  Config config = default_config();
  config.repos = std::move(repos);
  return config;
}

}  // namespace mirel::app::testing
