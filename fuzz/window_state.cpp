// The window-state file's text. A rectangle that reads is written back in the six-line
// form, which reads as the same rectangle; the restore rule then takes any rectangle
// against any monitor without overflowing.
#include "mirel/app/window_state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto state = mirel::app::parse_window_state(mirel::fuzzing::input_text(data, size));
  if (!state) return 0;

  const std::string text = mirel::app::window_state_text(*state);
  MIREL_FUZZ_CHECK(std::count(text.begin(), text.end(), '\n') == 6 && text.ends_with('\n'));
  MIREL_FUZZ_CHECK(mirel::app::parse_window_state(text) == state);

  // The input's own bytes double as monitors, so extreme rectangles meet extreme monitors.
  std::vector<mirel::app::MonitorRect> monitors;
  for (std::size_t at = 0; at + sizeof(mirel::app::MonitorRect) <= size;
       at += sizeof(mirel::app::MonitorRect)) {
    mirel::app::MonitorRect monitor;
    std::memcpy(&monitor, data + at, sizeof monitor);
    monitors.push_back(monitor);
  }
  monitors.push_back({state->x, state->y, state->width, state->height});
  const bool restored = mirel::app::should_restore(*state, monitors);
  // A rectangle always overlaps a monitor of its own place and size by all of itself.
  const bool big_enough = state->width >= mirel::app::MIN_MONITOR_OVERLAP_PX &&
                          state->height >= mirel::app::MIN_MONITOR_OVERLAP_PX;
  if (big_enough) MIREL_FUZZ_CHECK(restored);
  if (state->width == 0 || state->height == 0) MIREL_FUZZ_CHECK(!restored);
  return 0;
}
