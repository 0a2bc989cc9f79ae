/*
 * Tests placing the main window at start and recording and saving its geometry as window events
 * arrive. place_main_window reads the saved state file and either restores that physical rectangle
 * or sets the configured logical size and centres the window; sizes are cut to 32767 before any
 * conversion, and a restored rectangle is stored as window_geometry without setting window_dirty.
 * Moves and resizes of a visible window store its outer rectangle and set window_dirty;
 * save_window_state writes only while that flag is set and leaves it clear afterwards, even when
 * the write fails. Close requests save first, then hide and prevent the close or let it proceed,
 * depending on close_to_tray.
 */
#include "mirel/app/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app_harness.h"
#include "mirel/app/window_state.h"
#include "mirel/testing/file.h"
#include "mirel/testing/left_temporaries.h"
#include "mirel/testing/oversized_file.h"

namespace mirel::app {
namespace {

using mirel::testing::read_file;
using mirel::testing::write_file;
using testing::AppHarness;
using ::testing::ElementsAre;
using testing::FakeWindowState;

// Each test gets an app built from the default config; place() passes a configured size of
// 1000x500.
class WindowPlacement : public ::testing::Test {
 protected:
  WindowPlacement() { harness.make_app(default_config()); }
  // Calls are cleared first so the returned list holds only what placing did.
  std::vector<std::string> place() {
    harness.shell.main_window()->clear_calls();
    place_main_window(*harness.app, 1000.0, 500.0);
    return harness.shell.main_window()->calls();
  }
  AppHarness harness;
};

// The restored rectangle is sized and positioned in physical pixels, size first; window_dirty
// stays false, so a later save writes nothing for a rectangle that was only read back.
TEST_F(WindowPlacement, RestoresTheSavedRectangleWithoutMarkingItChanged) {
  write_file(harness.window_state_path(), window_state_text({1880, 1040, 800, 600}));
  EXPECT_THAT(place(), ElementsAre("set_size_physical 800x600", "set_position_physical 1880,1040"));
  EXPECT_EQ(harness.state->window_geometry.copy(), (WindowState{1880, 1040, 800, 600}));
  EXPECT_FALSE(harness.state->window_dirty);
}

// One pixel further right than the restored case, the rectangle is refused: the configured size is
// set in logical pixels, the window centred and no geometry stored.
TEST_F(WindowPlacement, FallsBackToTheConfiguredSizeCentred) {
  write_file(harness.window_state_path(), window_state_text({1881, 100, 800, 600}));
  EXPECT_THAT(place(), ElementsAre("set_size_logical 1000x500", "center"));
  EXPECT_EQ(harness.state->window_geometry.copy(), std::nullopt);
}

// Both a missing file and unknown monitors lead to the same fallback.
TEST_F(WindowPlacement, FallsBackWithoutAFileOrMonitors) {
  EXPECT_THAT(place(), ElementsAre("set_size_logical 1000x500", "center"));
  write_file(harness.window_state_path(), window_state_text({100, 100, 800, 600}));
  harness.shell.set_monitors(std::nullopt);
  EXPECT_THAT(place(), ElementsAre("set_size_logical 1000x500", "center"));
}

// Every oversized entry kind reads as no state at all and the window falls back to the centred
// configured size.
TEST_F(WindowPlacement, AnOversizedFileIsSetAsideAndTheWindowCentred) {
  for (const auto& entry : mirel::testing::oversized_entries()) {
    std::filesystem::remove(harness.window_state_path());
    mirel::testing::make_oversized_entry(entry, harness.window_state_path());
    EXPECT_EQ(read_window_state(), std::nullopt) << entry.name;
    EXPECT_THAT(place(), ElementsAre("set_size_logical 1000x500", "center")) << entry.name;
  }
}

// The failed size request is still recorded, and the position request after it is made; the
// geometry is stored as read.
TEST_F(WindowPlacement, AFailedRequestDoesNotStopTheNext) {
  write_file(harness.window_state_path(), window_state_text({100, 100, 800, 600}));
  harness.shell.main_window()->fail("set_size_physical");
  EXPECT_THAT(place(), ElementsAre("set_size_physical 800x600", "set_position_physical 100,100"));
  EXPECT_EQ(harness.state->window_geometry.copy(), (WindowState{100, 100, 800, 600}));
}

// Sizes and positions beyond what X11 takes (16-bit numbers) wrapped around when cut
// to int: a configured width of 1e10 became 1,410,065,408. They are brought within
// before anything is converted.
struct OutOfRangeCase {
  std::string name;
  std::optional<WindowState> saved;
  double width;
  double height;
  std::vector<std::string> calls;
};

// gtest prints the case by its name, not as a dump of its bytes.
void PrintTo(const OutOfRangeCase& c, std::ostream* out) { *out << c.name; }

class OutOfRange : public WindowPlacement, public ::testing::WithParamInterface<OutOfRangeCase> {};

// Worked cases: a configured 1e10, infinity or 32768 becomes 32767, while 32766.5 is kept with its
// fraction; saved widths of three billion or the largest unsigned value become 32767. x -100000
// with width 100800 would reach 800 pixels into the first monitor, but with the width cut to 32767
// it ends left of 0 and is refused, while -32000 plus 32767 reaches 767 and is restored at its own
// position.
TEST_P(OutOfRange, IsBroughtWithinWhatTheDisplayTakes) {
  const OutOfRangeCase& c = GetParam();
  if (c.saved) write_file(harness.window_state_path(), window_state_text(*c.saved));
  harness.shell.main_window()->clear_calls();
  place_main_window(*harness.app, c.width, c.height);
  EXPECT_EQ(harness.shell.main_window()->calls(), c.calls);
}

const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRange,
    ::testing::Values(
        OutOfRangeCase{"ConfiguredTenBillion",
                       std::nullopt,
                       1e10,
                       500.0,
                       {"set_size_logical 32767x500", "center"}},
        OutOfRangeCase{"ConfiguredThreeBillionBothWays",
                       std::nullopt,
                       3e9,
                       3e9,
                       {"set_size_logical 32767x32767", "center"}},
        OutOfRangeCase{"ConfiguredInfinity",
                       std::nullopt,
                       kInfinity,
                       600.0,
                       {"set_size_logical 32767x600", "center"}},
        OutOfRangeCase{"ConfiguredJustBeyond",
                       std::nullopt,
                       32768.0,
                       32767.5,
                       {"set_size_logical 32767x32767", "center"}},
        OutOfRangeCase{"ConfiguredLargestKept",
                       std::nullopt,
                       32767.0,
                       32766.5,
                       {"set_size_logical 32767x32766.5", "center"}},
        OutOfRangeCase{"SavedThreeBillionWide",
                       WindowState{0, 0, 3'000'000'000u, 600},
                       1000.0,
                       500.0,
                       {"set_size_physical 32767x600", "set_position_physical 0,0"}},
        OutOfRangeCase{"SavedLargestUnsigned",
                       WindowState{10, 20, 4'294'967'295u, 4'294'967'295u},
                       1000.0,
                       500.0,
                       {"set_size_physical 32767x32767", "set_position_physical 10,20"}},
        // Only what could be shown is judged on-screen: cut to what X11 takes, this
        // rectangle ends left of every monitor.
        OutOfRangeCase{"SavedFarLeftReachingIn",
                       WindowState{-100'000, 0, 100'800, 600},
                       1000.0,
                       500.0,
                       {"set_size_logical 1000x500", "center"}},
        OutOfRangeCase{"SavedFarUpLeftStillReachingIn",
                       WindowState{-32000, -32000, 33000, 33000},
                       1000.0,
                       500.0,
                       {"set_size_physical 32767x32767", "set_position_physical -32000,-32000"}}),
    [](const auto& info) { return info.param.name; });

// The stored geometry is the rectangle after cutting, 32767 wide, not the 100000 read from the
// file, and it is not marked changed.
TEST_F(WindowPlacement, ARestoredRectangleIsRememberedAsShown) {
  write_file(harness.window_state_path(), window_state_text({5, 5, 100'000, 700}));
  (void)place();
  EXPECT_EQ(harness.state->window_geometry.copy(), (WindowState{5, 5, 32767, 700}));
  EXPECT_FALSE(harness.state->window_dirty);
}

// Without a main window placing returns without storing any geometry.
TEST_F(WindowPlacement, DoesNothingWithoutTheWindow) {
  harness.shell.remove_window();
  place_main_window(*harness.app, 1000.0, 500.0);
  EXPECT_EQ(harness.state->window_geometry.copy(), std::nullopt);
}

// Each test starts with a visible window at 30,40 sized 900x700, the rectangle every recorded
// geometry must match.
class WindowEvents : public ::testing::Test {
 protected:
  WindowEvents() {
    harness.make_app(default_config());
    FakeWindowState state;
    state.visible = true;
    state.position = {30, 40};
    state.size = {900, 700};
    window().set_state(state);
  }
  testing::FakeWindow& window() { return *harness.shell.main_window(); }
  // focused only matters for Focused events.
  CloseAction send(WindowEvent::Kind kind, bool focused = false) {
    return handle_window_event(*harness.app, WindowEvent{kind, focused});
  }
  AppHarness harness;
};

// Geometry and the dirty flag are reset on each pass, so Resized is shown to record on its own,
// not just to keep what Moved left.
TEST_F(WindowEvents, MovesAndResizesOfTheVisibleWindowAreRecorded) {
  for (const auto kind : {WindowEvent::Kind::Moved, WindowEvent::Kind::Resized}) {
    harness.state->window_dirty = false;
    harness.state->window_geometry.set(std::nullopt);
    EXPECT_EQ(send(kind), CloseAction::Proceed);
    EXPECT_EQ(harness.state->window_geometry.copy(), (WindowState{30, 40, 900, 700}));
    EXPECT_TRUE(harness.state->window_dirty);
  }
}

// Each case spoils one thing in a fresh harness: the window hidden, a zero width or height, or a
// failing position, size or visibility query; none may store geometry or set window_dirty.
TEST_F(WindowEvents, NothingIsRecordedWhenTheWindowCannotBeTrusted) {
  const std::vector<std::function<void(testing::FakeWindow&)>> spoilers = {
      [](auto& w) {
        auto s = w.state();
        s.visible = false;
        w.set_state(s);
      },
      [](auto& w) {
        auto s = w.state();
        s.size.width = 0;
        w.set_state(s);
      },
      [](auto& w) {
        auto s = w.state();
        s.size.height = 0;
        w.set_state(s);
      },
      [](auto& w) { w.fail("outer_position"); },
      [](auto& w) { w.fail("outer_size"); },
      [](auto& w) { w.fail("is_visible"); },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    AppHarness fresh;
    fresh.make_app(default_config());
    FakeWindowState state;
    state.visible = true;
    fresh.shell.main_window()->set_state(state);
    spoilers[i](*fresh.shell.main_window());
    (void)handle_window_event(*fresh.app, {WindowEvent::Kind::Moved, false});
    EXPECT_EQ(fresh.state->window_geometry.copy(), std::nullopt) << "case " << i;
    EXPECT_FALSE(fresh.state->window_dirty) << "case " << i;
  }
}

// A save before any change writes no file; after a move it writes, and a second save finds the
// flag cleared and does not recreate the removed file.
TEST_F(WindowEvents, SaveWritesOnlyWhenAChangeWasRecorded) {
  save_window_state(*harness.app);
  EXPECT_FALSE(std::filesystem::exists(harness.window_state_path()));

  (void)send(WindowEvent::Kind::Moved);
  save_window_state(*harness.app);
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({30, 40, 900, 700}));

  // The second save finds nothing new and leaves the file alone.
  std::filesystem::remove(harness.window_state_path());
  save_window_state(*harness.app);
  EXPECT_FALSE(std::filesystem::exists(harness.window_state_path()));
  EXPECT_TRUE(harness.errors.lines().empty());
}

// The leftover temporary is named for a process that has ended and made older than
// STALE_TEMPORARY_AGE, yet it must survive the save.
TEST_F(WindowEvents, ASaveListsNothingOfTheHomeFolderAndRemovesNothingFromIt) {
  // Even a temporary the sweep at start would take stays: saves happen at every move
  // and the home folder may hold many thousands of entries.
  const auto abandoned =
      temporary_path_for(harness.window_state_path(), mirel::testing::ended_process(), 1);
  write_file(abandoned, "[window]\n");
  mirel::testing::set_age(abandoned, STALE_TEMPORARY_AGE + std::chrono::hours(1));
  (void)send(WindowEvent::Kind::Moved);
  save_window_state(*harness.app);
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({30, 40, 900, 700}));
  EXPECT_TRUE(std::filesystem::exists(abandoned));
}

// A directory below the state path stops the write; after two saves there is exactly one error
// line, because the failed save clears window_dirty.
TEST_F(WindowEvents, AFailedSaveIsReportedOnceAndNotRetried) {
  std::filesystem::create_directories(harness.window_state_path() / "in-the-way");
  (void)send(WindowEvent::Kind::Resized);
  save_window_state(*harness.app);
  save_window_state(*harness.app);
  const auto lines = harness.errors.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("could not save window state: " +
                                              harness.window_state_path().string() + ": "));
}

// With the default config a close request saves the moved rectangle, hides the window and is
// prevented; a second close finds nothing changed and writes no file.
TEST_F(WindowEvents, CloseWithCloseToTraySavesAndHides) {
  (void)send(WindowEvent::Kind::Moved);
  EXPECT_EQ(send(WindowEvent::Kind::CloseRequested), CloseAction::Prevent);
  EXPECT_FALSE(window().state().visible);
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({30, 40, 900, 700}));

  // Another close without a move in between writes nothing.
  std::filesystem::remove(harness.window_state_path());
  EXPECT_EQ(send(WindowEvent::Kind::CloseRequested), CloseAction::Prevent);
  EXPECT_FALSE(std::filesystem::exists(harness.window_state_path()));
}

// With close_to_tray off the window is left visible and the close goes ahead after the save.
TEST_F(WindowEvents, CloseWithoutCloseToTraySavesAndLetsTheCloseGoAhead) {
  harness.state->config.lock()->tray.close_to_tray = false;
  (void)send(WindowEvent::Kind::Moved);
  EXPECT_EQ(send(WindowEvent::Kind::CloseRequested), CloseAction::Proceed);
  EXPECT_TRUE(window().state().visible);
  EXPECT_EQ(read_file(harness.window_state_path()), window_state_text({30, 40, 900, 700}));
}

// Each Focused event sends its own focus state to the page as mirel:focus; Other sends nothing.
TEST_F(WindowEvents, FocusChangesReachThePage) {
  (void)send(WindowEvent::Kind::Focused, true);
  (void)send(WindowEvent::Kind::Focused, false);
  (void)send(WindowEvent::Kind::Other);
  EXPECT_THAT(harness.shell.emitted(), ElementsAre(testing::Emitted{"mirel:focus", "true"},
                                                   testing::Emitted{"mirel:focus", "false"}));
}

}  // namespace
}  // namespace mirel::app
