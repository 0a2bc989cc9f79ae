/*
 * Tests the window-state file: the exact text written for a rectangle, which texts read back as
 * one, and the rule that decides whether a saved rectangle is restored on the current monitors.
 * window_state_text and parse_window_state are checked as a round trip at the limits of each
 * field, x and y being signed 32-bit and width and height unsigned 32-bit. Parsing takes a table,
 * an inline table or an array of at least four integers, ignoring further keys and items, and
 * gives nullopt for everything else. should_restore is checked with worked rectangles against one
 * or two 1920x1080 monitors.
 */
#include "mirel/app/window_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel::app {
namespace {

// The comment line and all six lines are fixed text; a negative x is written as it is.
TEST(WindowStateText, IsExactlyTheSixLines) {
  EXPECT_EQ(window_state_text({-1920, 0, 1340, 560}),
            "# Remembered by Mirel Status (window position and size). Safe to delete.\n"
            "[window]\n"
            "x = -1920\n"
            "y = 0\n"
            "width = 1340\n"
            "height = 560\n");
}

// The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
// int before negation; a width of 0 reads back even though should_restore would reject it.
TEST(WindowStateText, ReadsBackAtTheLimitsOfEachField) {
  for (const WindowState state :
       {WindowState{-2147483647 - 1, 2147483647, 0, 4294967295u}, WindowState{7, -7, 1, 1}}) {
    EXPECT_EQ(parse_window_state(window_state_text(state)), state);
  }
}

// expected is nullopt where the text must be refused.
struct ParseCase {
  const char* name;
  std::string text;
  std::optional<WindowState> expected;
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }
};

class ParseWindowState : public ::testing::TestWithParam<ParseCase> {};

// Extra keys and array items beyond four are ignored; a repeated key, a float, a quoted number, a
// value outside its 32-bit range, bytes that are not UTF-8 and an empty text all give nullopt.
TEST_P(ParseWindowState, ReadsOnlyTheUsableForms) {
  EXPECT_EQ(parse_window_state(GetParam().text), GetParam().expected);
}

// The rectangle every accepted form must read as.
const WindowState SAVED{10, 20, 800, 600};

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseWindowState,
    ::testing::Values(
        ParseCase{"Table", "[window]\nx = 10\ny = 20\nwidth = 800\nheight = 600\n", SAVED},
        ParseCase{"NoComment", "window = { x = 10, y = 20, width = 800, height = 600 }", SAVED},
        ParseCase{"FurtherKeyInTable",
                  "[window]\nx = 10\ny = 20\nwidth = 800\nheight = 600\nmaximised = true\n", SAVED},
        ParseCase{"FurtherKeyAtRoot",
                  "version = 3\n[window]\nx = 10\ny = 20\nwidth = 800\nheight = 600\n", SAVED},
        ParseCase{"Array", "window = [10, 20, 800, 600]\n", SAVED},
        ParseCase{"LongerArray", "window = [10, 20, 800, 600, \"more\"]\n", SAVED},
        ParseCase{"ShortArray", "window = [10, 20, 800]\n", std::nullopt},
        ParseCase{"MissingHeight", "[window]\nx = 10\ny = 20\nwidth = 800\n", std::nullopt},
        ParseCase{"XTwice", "[window]\nx = 10\nx = 11\ny = 20\nwidth = 800\nheight = 600\n",
                  std::nullopt},
        ParseCase{"XBeyondSigned32", "window = [3000000000, 20, 800, 600]\n", std::nullopt},
        ParseCase{"NegativeWidth", "window = [10, 20, -1, 600]\n", std::nullopt},
        ParseCase{"HeightBeyondUnsigned32", "window = [10, 20, 800, 4294967296]\n", std::nullopt},
        ParseCase{"Float", "window = [10.0, 20, 800, 600]\n", std::nullopt},
        ParseCase{"String", "[window]\nx = \"10\"\ny = 20\nwidth = 800\nheight = 600\n",
                  std::nullopt},
        ParseCase{"WindowIsANumber", "window = 5\n", std::nullopt},
        ParseCase{"NoWindow", "[other]\nx = 10\ny = 20\nwidth = 800\nheight = 600\n", std::nullopt},
        ParseCase{"NotToml", "x = = 1\n", std::nullopt},
        ParseCase{"NotUtf8", "# \xff\nwindow = [10, 20, 800, 600]\n", std::nullopt},
        ParseCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// restored is what should_restore must return for saved on monitors.
struct OverlapCase {
  const char* name;
  WindowState saved;
  std::vector<MonitorRect> monitors;
  bool restored;
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }
};

class RestoreRule : public ::testing::TestWithParam<OverlapCase> {};

// Overlap is counted per monitor and needs 40 pixels each way: x 1880 plus width 800 reaches past
// 1920, leaving 40 on LEFT and passing, while x 1881 leaves 39; a rectangle with 30 on LEFT and 30
// on RIGHT fails, as the two are not added.
TEST_P(RestoreRule, NeedsFortyPixelsBothWaysOnOneMonitor) {
  EXPECT_EQ(should_restore(GetParam().saved, GetParam().monitors), GetParam().restored);
}

// Side by side, so RIGHT begins where LEFT ends, at x 1920.
const MonitorRect LEFT{0, 0, 1920, 1080};
const MonitorRect RIGHT{1920, 0, 1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Rectangles, RestoreRule,
    ::testing::Values(
        OverlapCase{"Inside", {100, 100, 800, 600}, {LEFT}, true},
        OverlapCase{"ExactlyFortyBothWays", {1880, 1040, 800, 600}, {LEFT}, true},
        OverlapCase{"ThirtyNineHorizontally", {1881, 100, 800, 600}, {LEFT}, false},
        OverlapCase{"ThirtyNineVertically", {100, 1041, 800, 600}, {LEFT}, false},
        OverlapCase{"ThirtyNineFromTheLeftEdge", {-761, 100, 800, 600}, {LEFT}, false},
        OverlapCase{"ThirtyOnEachOfTwoMonitors", {1890, 100, 60, 600}, {LEFT, RIGHT}, false},
        OverlapCase{"SecondMonitorPasses", {2000, 100, 800, 600}, {LEFT, RIGHT}, true},
        OverlapCase{"ReachingFarBeyond", {-100000, -100000, 200000, 200000}, {LEFT}, true},
        OverlapCase{"Apart", {5000, 5000, 800, 600}, {LEFT, RIGHT}, false},
        OverlapCase{"ZeroWidth", {100, 100, 0, 600}, {LEFT}, false},
        OverlapCase{"ZeroHeight", {100, 100, 800, 0}, {LEFT}, false},
        OverlapCase{"NoMonitors", {100, 100, 800, 600}, {}, false},
        OverlapCase{"LargestValues",
                    {2147483647, 2147483647, 4294967295u, 4294967295u},
                    {{2147483000, 2147483000, 4294967295u, 4294967295u}},
                    true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mirel::app
