/*
 * Reads, writes and checks the remembered window rectangle. parse_window_state takes valid UTF-8
 * TOML whose `window` entry is either a table with x, y, width and height, or an array whose first
 * four entries are those values in that order. from_nodes turns down the whole rectangle when any
 * value is missing, is not an integer or does not fit its type. read_window_state chains
 * window_state_path, a bounded file read and the parse, and gives nothing if any step fails.
 * window_state_text writes the table form, and should_restore with clamped_to_display decide how a
 * saved rectangle meets the current monitors.
 */
#include "mirel/app/window_state.h"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>

#include "mirel/paths.h"
#include "mirel/store.h"
#include "mirel/unicode.h"

namespace mirel::app {
namespace {

// Gives the integer only when it fits Int, so -1 for std::uint32_t or 2147483648 for std::int32_t
// gives nothing instead of wrapping; floats, strings and absent nodes give nothing too.
template <class Int>
std::optional<Int> integer_in_range(const toml::node* node) {
  if (node == nullptr || !node->is_integer()) return std::nullopt;
  const std::int64_t value = node->as_integer()->get();
  // Both limits are widened to int64 so that the comparison happens in one signed type; the
  // largest std::uint32_t still fits there.
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return std::nullopt;
  }
  return static_cast<Int>(value);
}

// Positions are signed 32-bit and sizes unsigned 32-bit; a single bad field discards all four.
std::optional<WindowState> from_nodes(const toml::node* x, const toml::node* y,
                                      const toml::node* width, const toml::node* height) {
  const auto x_value = integer_in_range<std::int32_t>(x);
  const auto y_value = integer_in_range<std::int32_t>(y);
  const auto width_value = integer_in_range<std::uint32_t>(width);
  const auto height_value = integer_in_range<std::uint32_t>(height);
  if (!x_value || !y_value || !width_value || !height_value) return std::nullopt;
  return WindowState{*x_value, *y_value, *width_value, *height_value};
}

// One edge's overlap; negative when the two stretches are apart.
std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b,
                     std::int64_t length_b) {
  // Example: a stretch from 0 of length 100 against one from 80 of length 50 gives min(100, 130) -
  // max(0, 80) = 20; stretches 0+10 and 20+10 give 10 - 20 = -10.
  return std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b);
}

}  // namespace

// Each coordinate is kept within the display range, and each size is capped at the largest
// coordinate taken as unsigned.
WindowState clamped_to_display(const WindowState& state) {
  constexpr auto max_extent = static_cast<std::uint32_t>(MAX_DISPLAY_COORDINATE);
  return WindowState{std::clamp(state.x, MIN_DISPLAY_COORDINATE, MAX_DISPLAY_COORDINATE),
                     std::clamp(state.y, MIN_DISPLAY_COORDINATE, MAX_DISPLAY_COORDINATE),
                     std::min(state.width, max_extent), std::min(state.height, max_extent)};
}

// Only values above the maximum change; negative or NaN extents pass through as they are.
double clamped_extent(double extent) {
  return extent > MAX_DISPLAY_COORDINATE ? static_cast<double>(MAX_DISPLAY_COORDINATE) : extent;
}

// This layout is what the table branch of parse_window_state reads back.
std::string window_state_text(const WindowState& state) {
  return "# Remembered by Mirel Status (window position and size). Safe to delete.\n"
         "[window]\n"
         "x = " +
         std::to_string(state.x) + "\ny = " + std::to_string(state.y) +
         "\nwidth = " + std::to_string(state.width) + "\nheight = " + std::to_string(state.height) +
         "\n";
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  // Text that is not valid UTF-8 gives nothing and never reaches the TOML parser.
  if (!is_valid_utf8(text)) return std::nullopt;
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  const toml::node* window = root.get("window");
  if (window == nullptr) return std::nullopt;
  if (const toml::table* table = window->as_table()) {
    return from_nodes(table->get("x"), table->get("y"), table->get("width"), table->get("height"));
  }
  if (const toml::array* array = window->as_array()) {
    // An array shorter than four gives nothing; entries past the fourth are ignored.
    if (array->size() < 4) return std::nullopt;
    return from_nodes(array->get(0), array->get(1), array->get(2), array->get(3));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> window_state_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / STATE_FILE_NAME;
}

std::optional<WindowState> read_window_state() {
  const auto path = window_state_path();
  if (!path) return std::nullopt;
  // Whatever read_whole_file refuses, including text past STATE_FILE_LIMIT, gives nothing.
  const auto text = read_whole_file(*path, STATE_FILE_LIMIT);
  if (!text) return std::nullopt;
  return parse_window_state(*text);
}

// Both axes must overlap by at least MIN_MONITOR_OVERLAP_PX. The arithmetic is int64, so x + width
// cannot overflow. Example: x = -10 with width 100 on a monitor starting at 0 overlaps by 90.
bool overlaps_enough(const WindowState& rect, const MonitorRect& monitor) {
  return overlap(rect.x, rect.width, monitor.x, monitor.width) >= MIN_MONITOR_OVERLAP_PX &&
         overlap(rect.y, rect.height, monitor.y, monitor.height) >= MIN_MONITOR_OVERLAP_PX;
}

bool should_restore(const WindowState& saved, const std::vector<MonitorRect>& monitors) {
  // A zero width or height is never restored, and an empty monitor list restores nothing.
  if (saved.width == 0 || saved.height == 0) return false;
  return std::any_of(monitors.begin(), monitors.end(), [&saved](const MonitorRect& monitor) {
    return overlaps_enough(saved, monitor);
  });
}

}  // namespace mirel::app
