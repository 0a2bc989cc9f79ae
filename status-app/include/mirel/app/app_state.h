#pragma once
// What the event-loop thread, the poll thread and a round's worker share.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "mirel/app/guarded.h"
#include "mirel/app/refresh_channel.h"
#include "mirel/app/window_state.h"
#include "mirel/config.h"
#include "mirel/snapshot.h"

namespace mirel::app {

/// The configuration file's last-modification time at full resolution; absent when
/// the file or the home folder is missing.
using ConfigStamp = std::optional<std::filesystem::file_time_type>;

/// Reads the configuration file's stamp now.
[[nodiscard]] ConfigStamp read_config_stamp();

/// The window's status for a configuration file that failed to load: "Config error: {}".
[[nodiscard]] std::string config_error_status(const StoreError& error);

/// True for a status that config_error_status made: of all statuses only those begin
/// with "Config". A good load of the file clears such a status.
[[nodiscard]] bool is_config_error_status(const std::optional<std::string>& status);

/// The shared state. Each field has its own lock, held only for that field's reads
/// and writes; the snapshot lock also covers writing snapshot.json.
struct AppState {
  AppState(std::optional<std::filesystem::path> cache_path, Config config, ConfigStamp stamp,
           Snapshot snapshot, std::optional<RefreshSender> refresh_sender)
      : cache_path(std::move(cache_path)),
        config(std::move(config)),
        config_stamp(std::move(stamp)),
        snapshot(std::move(snapshot)),
        refresh_sender(std::move(refresh_sender)) {}

  /// snapshot.json in the cache folder; absent when there is no cache folder.
  const std::optional<std::filesystem::path> cache_path;
  Guarded<Config> config;
  Guarded<ConfigStamp> config_stamp;
  /// config_error_status of the configuration file while the program runs on the
  /// built-in defaults because the file has not loaded since start; the window shows it
  /// whenever a round has no status of its own.
  Guarded<std::optional<std::string>> config_error;
  /// Shared rather than copied by those who only write it out (the page's copies).
  SharedGuarded<Snapshot> snapshot;
  Guarded<std::optional<RefreshSender>> refresh_sender;
  /// The window's last recorded outer rectangle.
  Guarded<std::optional<WindowState>> window_geometry;
  /// Set when window_geometry changed since the window-state file was last saved.
  std::atomic<bool> window_dirty{false};
};

/// The folder of the raw activity cache: the one holding snapshot.json.
[[nodiscard]] std::optional<std::filesystem::path> cache_folder(const AppState& state);

}  // namespace mirel::app
