#pragma once
// The application handle every handler, the poll thread and a round's worker reach
// the shell, the shared state and the outside world through.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mirel/app/app_state.h"
#include "mirel/app/guarded.h"
#include "mirel/app/refresh_channel.h"
#include "mirel/app/shell.h"
#include "mirel/config.h"
#include "mirel/github/client.h"
#include "mirel/github/errors.h"
#include "mirel/result.h"
#include "mirel/time.h"

namespace mirel::app {

/// The label of the dashboard window, also the id of the tray icon.
inline constexpr std::string_view MAIN_WINDOW = "main";
/// The tray menu's "Always on Top" check item.
inline constexpr std::string_view ON_TOP_ITEM = "on_top";

struct App;

/// An instant of a clock that only moves forward; for how long work took.
using SteadyTime = std::chrono::steady_clock::time_point;

/// What the program takes from its surroundings; tests put their own in.
struct AppServices {
  /// The current UTC time.
  std::function<Time()> clock;
  /// A clock that only moves forward, for pacing work by how long it takes.
  std::function<SteadyTime()> steady_clock;
  /// The GitHub token for a round.
  std::function<Result<std::string, GitHubError>(const Config&)> find_token;
  /// A round's GitHub client from the token.
  std::function<Result<GitHubClient, GitHubError>(std::string token)> connect;
  /// Opens a web address or a file with the desktop's default program, not waiting
  /// for it; the error text of a start failure.
  std::function<Result<void, std::string>(const std::string& target)> open_target;
  /// Writes one line (the line end is added) to standard error.
  std::function<void(std::string_view line)> error_line;
  /// Starts the poll thread, which keeps the handle for the rest of the program.
  std::function<Result<void, std::string>(std::shared_ptr<App> app, RefreshReceiver receiver)>
      start_poller;

  /// The real ones: system clock, token search, GitHub, xdg-open, file descriptor 2,
  /// and the thread "mirel-poller".
  [[nodiscard]] static AppServices system();
};

/// The global shortcut as the program last asked the shell for it.
struct ShortcutBinding {
  // Declined: the desktop's user said no to this text; not asked again until it changes.
  enum class Status { None, Pending, Bound, Failed, Declined };
  std::string text;  // the trimmed toggle_window
  Status status = Status::None;
  unsigned generation = 0;  // counts registrations: the outcome of an older one is stale
};

struct App {
  App(Shell& shell, AppState& state, AppServices services)
      : shell(shell), state(state), services(std::move(services)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  AppState& state;
  const AppServices services;
  /// Set once the tray menu with its "on_top" check item exists.
  std::atomic<bool> check_item_registered{false};
  /// Written by apply_window_settings, and by the registration's outcome on the loop.
  Guarded<ShortcutBinding> shortcut;

  [[nodiscard]] Time now() const { return services.clock(); }
  void report(std::string_view line) const { services.error_line(line); }
};

}  // namespace mirel::app
