#pragma once
// The hand-edited configuration file ~/.mirel_status_config.toml.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/result.h"
#include "mirel/store.h"

namespace mirel {

struct WindowConfig {
  double width = 1340.0;
  double height = 560.0;
  bool always_on_top = false;
  bool start_hidden = false;
  double opacity = 0.96;
  bool operator==(const WindowConfig&) const = default;
};

struct TrayConfig {
  bool hide_dock_icon = true;
  bool visible_on_all_workspaces = true;
  bool close_to_tray = true;
  bool operator==(const TrayConfig&) const = default;
};

struct Shortcuts {
  std::string toggle_window = "CmdOrCtrl+Shift+G";
  bool operator==(const Shortcuts&) const = default;
};

struct Config {
  std::vector<std::string> repos;
  double poll_minutes = 5.0;
  double stale_minutes = 15.0;
  std::string github_token;
  WindowConfig window;
  TrayConfig tray;
  Shortcuts shortcuts;
  bool operator==(const Config&) const = default;
};

/// The configuration file's name in the home folder.
inline constexpr std::string_view CONFIG_FILE_NAME = ".mirel_status_config.toml";

/// The largest configuration file read: a list of a million repositories takes about
/// 21 MB. A larger file fails to read like an unreadable one.
inline constexpr std::uint64_t CONFIG_FILE_LIMIT = 64 * MiB;

/// The commented default file, byte for byte (47 lines).
extern const std::string_view DEFAULT_CONFIG_TEXT;

/// The values written in DEFAULT_CONFIG_TEXT.
[[nodiscard]] Config default_config();

/// Reads TOML text into a Config (missing keys default, unknown keys skipped).
[[nodiscard]] Result<Config, StoreError> deserialize_config(std::string_view text);

/// Normalises `repos` into unique owner/name slugs and clamps the numbers.
void normalize_config(Config& config);

/// True when `part` is non-empty and holds only ASCII letters, digits, '-', '_', '.'.
[[nodiscard]] bool is_valid_repo_part(std::string_view part);

/// ~/.mirel_status_config.toml, or NoHome.
[[nodiscard]] Result<std::filesystem::path, StoreError> config_file_path();

/// Loads (creating the default file when missing) and normalises the configuration.
[[nodiscard]] Result<Config, StoreError> load_config();

/// Minutes to whole seconds: × 60, truncated toward zero, saturating, NaN gives 0.
[[nodiscard]] std::int64_t minutes_to_secs(double minutes);

}  // namespace mirel
