#pragma once
// An App against the fake shell, a fake clock and recorded side effects, in a
// temporary home and cache folder.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_github.h"
#include "fake_shell.h"
#include "mirel/app/app.h"
#include "mirel/app/app_state.h"
#include "mirel/app/refresh_channel.h"
#include "mirel/config.h"
#include "mirel/snapshot.h"
#include "mirel/testing/env.h"
#include "mirel/testing/temp_dir.h"
#include "mirel/time.h"

namespace mirel::app::testing {

/// A UTC clock that moves only when told; safe to read from any thread.
class FakeClock {
 public:
  explicit FakeClock(Time start) : nanos_(start.time_since_epoch().count()) {}
  [[nodiscard]] Time now() const { return Time(std::chrono::nanoseconds(nanos_.load())); }
  void set(Time t) { nanos_ = t.time_since_epoch().count(); }
  void advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  std::atomic<std::int64_t> nanos_;
};

/// A steady clock that moves only when told; safe to read from any thread.
class FakeSteadyClock {
 public:
  [[nodiscard]] SteadyTime now() const {
    return SteadyTime(std::chrono::nanoseconds(nanos_.load()));
  }
  void advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  std::atomic<std::int64_t> nanos_{0};
};

/// Lines written from any thread.
class LineLog {
 public:
  void add(std::string_view line);
  [[nodiscard]] std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// 2024-05-01T12:00:00Z.
[[nodiscard]] Time test_now();

class AppHarness {
 public:
  AppHarness();
  ~AppHarness();

  [[nodiscard]] std::filesystem::path home() const { return dir_ / "home"; }
  [[nodiscard]] std::filesystem::path cache_folder() const {
    return dir_ / "cache" / "mirel-status";
  }
  [[nodiscard]] std::filesystem::path snapshot_path() const {
    return cache_folder() / "snapshot.json";
  }
  [[nodiscard]] std::filesystem::path config_path() const {
    return home() / ".mirel_status_config.toml";
  }
  [[nodiscard]] std::filesystem::path window_state_path() const {
    return home() / ".mirel_status_state.toml";
  }

  /// Services that use the fake clock and record what goes out: error lines, opened
  /// targets, the poll thread's start. Rounds find `token` and connect to `github`.
  [[nodiscard]] AppServices services();

  /// Builds the state and the App. `with_cache` false: no cache folder at all.
  App& make_app(Config config, Snapshot snapshot = {}, bool with_cache = true);

  /// The configuration file written and its stamp set to a time unlike any before it.
  void write_config(std::string_view text);

  FakeShell shell;
  FakeClock clock{test_now()};
  /// Stands still unless a test moves it, so that rounds of any size save and publish
  /// after every repository.
  FakeSteadyClock steady;
  /// What the program reads as its steady clock: `steady`, unless a benchmark wants the
  /// real one.
  std::function<SteadyTime()> steady_source = [this] { return steady.now(); };
  LineLog errors;
  LineLog opened;
  /// The token a round finds; none gives NoToken.
  std::optional<std::string> token = "test-token";
  /// When set, rounds' clients go to this server; else every client build fails.
  mirel::testing::FakeGitHub* github = nullptr;
  /// Called on the reading thread each time the program reads the clock.
  std::function<void()> on_clock_read;
  /// What open_target answers; nothing means success.
  std::optional<std::string> open_error;

  std::unique_ptr<AppState> state;
  std::unique_ptr<App> app;
  std::optional<RefreshReceiver> receiver;

 private:
  mirel::testing::TempDir dir_;
  mirel::testing::SavedEnv saved_home_{"HOME"};
  mirel::testing::SavedEnv saved_cache_{"XDG_CACHE_HOME"};
  int stamp_bumps_ = 0;
};

/// A Config with the given repositories and otherwise the defaults.
[[nodiscard]] Config config_with(std::vector<std::string> repos);

}  // namespace mirel::app::testing
