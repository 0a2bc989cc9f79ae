#include "mirel/app/run.h"

#include <malloc.h>

#include <cstdlib>
#include <utility>

#include "mirel/app/commands.h"
#include "mirel/app/tray.h"
#include "mirel/app/window.h"
#include "mirel/config.h"
#include "mirel/paths.h"
#include "mirel/store.h"
#include "mirel/sync.h"
#include "mirel/unicode.h"

namespace mirel::app {
namespace {

// The shared state and the handle on it, alive as long as anyone holds the handle.
struct Running {
  Running(Shell& shell, AppServices services, std::optional<std::filesystem::path> cache_path,
          Config config, ConfigStamp stamp, Snapshot snapshot, RefreshSender sender)
      : state(std::move(cache_path), std::move(config), std::move(stamp), std::move(snapshot),
              std::move(sender)),
        app(shell, state, std::move(services)) {}
  AppState state;
  App app;
};

// The configuration to start with and, when the file failed to load, the window's
// status for that.
struct StartConfig {
  Config config;
  std::optional<std::string> error_status;
};

StartConfig load_config_or_defaults(const AppServices& services) {
  auto loaded = load_config();
  if (loaded) return {std::move(*loaded), std::nullopt};
  services.error_line("Could not load ~/.mirel_status_config.toml (" +
                      store_error_message(loaded.error()) + "); using defaults");
  return {default_config(), config_error_status(loaded.error())};
}

}  // namespace

Snapshot read_cached_snapshot(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  const auto text = read_whole_file(*path, SNAPSHOT_FILE_LIMIT);
  if (!text || !is_valid_utf8(*text)) return {};
  auto snapshot = read_snapshot(*text);
  if (!snapshot) return {};
  // A file saved during a round must not show a round that is no longer running.
  snapshot->refreshing = false;
  return std::move(*snapshot);
}

int run(Shell& shell, AppServices services) {
  auto [config, config_error] = load_config_or_defaults(services);
  const auto cache = cache_dir();
  std::optional<std::filesystem::path> cache_path;
  if (cache) cache_path = *cache / "snapshot.json";

  Snapshot snapshot = read_cached_snapshot(cache_path);
  // The file's text is gone; glibc would keep its pages for allocations that may never come.
  malloc_trim(0);
  sync_repos(snapshot, config.repos);
  snapshot.poll_secs = minutes_to_secs(config.poll_minutes);
  snapshot.stale_after_secs = minutes_to_secs(config.stale_minutes);
  // The window shows from the start that the user's file is not the one in effect; a
  // file that loads clears what an earlier run saved of such a failure.
  if (config_error) {
    snapshot.error = config_error;
  } else if (is_config_error_status(snapshot.error)) {
    snapshot.error.reset();
  }

  auto [sender, receiver] = make_refresh_channel();
  ConfigStamp stamp = read_config_stamp();

  auto running = std::make_shared<Running>(shell, std::move(services), std::move(cache_path),
                                           std::move(config), std::move(stamp), std::move(snapshot),
                                           std::move(sender));
  running->state.config_error.set(std::move(config_error));
  const std::shared_ptr<App> app(running, &running->app);

  // The setup handler owns the receiving end until it hands it to the poll thread.
  auto pending = std::make_shared<std::optional<RefreshReceiver>>(std::move(receiver));
  ShellHandlers handlers;
  handlers.setup = [app, pending]() -> ShellResult {
    if (!*pending) return fail(std::string("the setup ran twice"));
    RefreshReceiver taken = std::move(**pending);
    pending->reset();
    return setup_app(app, std::move(taken));
  };
  handlers.window_event = [app](const WindowEvent& event) {
    return handle_window_event(*app, event);
  };
  handlers.command = [app](std::string_view name, const nlohmann::json& args) {
    return dispatch_command(*app, name, args);
  };
  handlers.tray_event = [app](const TrayEvent& event) { handle_tray_event(*app, event); };
  handlers.menu_event = [app](std::string_view id) { handle_menu_event(*app, id); };

  const auto status = shell.run(AppDescription{}, std::move(handlers));
  if (!status) {
    app->report("error while running Mirel Status: " + status.error());
    return EXIT_FAILURE;
  }
  return *status;
}

ShellResult setup_app(const std::shared_ptr<App>& app, RefreshReceiver receiver) {
  const Config config = app->state.config.copy();
  place_main_window(*app, config.window.width, config.window.height);
  if (auto built = build_tray(*app, config); !built) return built;
  // Not waited for: the loop this runs on is the one that hears the desktop's answer,
  // and a problem is reported when the answer comes.
  (void)apply_window_settings(*app, config);
  update_tray_tooltip(*app);
  if (auto started = app->services.start_poller(app, std::move(receiver)); !started) {
    app->report("spawn poll thread: " + started.error());
    // Nothing can work without the poll thread, and the loop must not go on.
    std::_Exit(EXIT_FAILURE);
  }
  return {};
}

}  // namespace mirel::app
