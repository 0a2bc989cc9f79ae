#pragma once
// The remembered geometry of the dashboard window and its file
// ~/.mirel_status_state.toml.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/app/shell.h"
#include "mirel/store.h"

namespace mirel::app {

/// The window-state file's name in the home folder.
inline constexpr std::string_view STATE_FILE_NAME = ".mirel_status_state.toml";

/// The largest window-state file read; the program writes some 80 bytes. A larger
/// file is ignored like an unreadable one.
inline constexpr std::uint64_t STATE_FILE_LIMIT = MiB;

/// The window's outer rectangle in physical pixels of the desktop.
struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WindowState&) const = default;
};

/// Least overlap, both ways, with one monitor for a saved rectangle to be restored.
inline constexpr std::int64_t MIN_MONITOR_OVERLAP_PX = 40;

/// `state` with its position and size brought within what the display system takes.
[[nodiscard]] WindowState clamped_to_display(const WindowState& state);

/// A configured window extent no larger than MAX_DISPLAY_COORDINATE; smaller values,
/// and values that are not numbers, are left for the shell to judge.
[[nodiscard]] double clamped_extent(double extent);

/// The file's written form: a comment line, "[window]" and the four values.
[[nodiscard]] std::string window_state_text(const WindowState& state);

/// Reads the file's text: a `window` table with x, y, width and height, or an array of
/// those four first; nothing when the text does not fit that form.
[[nodiscard]] std::optional<WindowState> parse_window_state(std::string_view text);

/// ~/.mirel_status_state.toml, or nothing without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> window_state_path();

/// The saved state, or nothing when the file is missing, unreadable or unusable.
[[nodiscard]] std::optional<WindowState> read_window_state();

/// True when the rectangle overlaps the monitor by at least MIN_MONITOR_OVERLAP_PX
/// horizontally and vertically.
[[nodiscard]] bool overlaps_enough(const WindowState& rect, const MonitorRect& monitor);

/// True when the saved rectangle has an area and overlaps one monitor enough.
[[nodiscard]] bool should_restore(const WindowState& saved,
                                  const std::vector<MonitorRect>& monitors);

}  // namespace mirel::app
