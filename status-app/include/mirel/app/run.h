#pragma once
// Start-up of the tray program and the shell's setup handler.
#include <filesystem>
#include <memory>
#include <optional>

#include "mirel/app/app.h"
#include "mirel/app/refresh_channel.h"
#include "mirel/app/shell.h"
#include "mirel/snapshot.h"

namespace mirel::app {

/// Loads the configuration and the cached snapshot, builds the shared state, hands the
/// handlers to `shell` and runs its event loop; returns the process exit status.
[[nodiscard]] int run(Shell& shell, AppServices services);

/// The setup handler: places the window, builds the tray, applies the settings, sets
/// the tooltip and starts the poll thread with `receiver`. A tray error ends the
/// setup; a poll thread that cannot be started ends the program.
[[nodiscard]] ShellResult setup_app(const std::shared_ptr<App>& app, RefreshReceiver receiver);

/// snapshot.json as cached, with `refreshing` false; an empty snapshot on any failure.
[[nodiscard]] Snapshot read_cached_snapshot(const std::optional<std::filesystem::path>& path);

}  // namespace mirel::app
