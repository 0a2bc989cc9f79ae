// The global shortcut across configuration reloads: one that is bound stays as it is while
// its text is unchanged, so a desktop that confirms every binding with its user is not
// asked again at every edit of another setting; a changed, emptied or failed one is done
// again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app_harness.h"
#include "mirel/app/tray.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

Config with_shortcut(const char* text) {
  Config config = default_config();
  config.shortcuts.toggle_window = text;
  return config;
}

bool ready(const std::shared_future<void>& settled) {
  return settled.wait_for(0s) == std::future_status::ready;
}

struct Reload {
  const char* name;
  const char* before;
  const char* shell_error;  // null: the first registration succeeds
  const char* after;        // reloaded with this text; the shell accepts everything now
  int registrations;        // asked of the shell by the reload
  int unregistrations;
  std::optional<Shortcut> shortcut;  // held afterwards
  int problem_lines;                 // over both
};

void PrintTo(const Reload& c, std::ostream* out) { *out << c.name; }

class ShortcutReload : public ::testing::TestWithParam<Reload> {};

TEST_P(ShortcutReload, KeepsOnlyABoundShortcutWhoseTextIsUnchanged) {
  const Reload& c = GetParam();
  AppHarness harness;
  harness.make_app(default_config());
  if (c.shell_error != nullptr) harness.shell.fail_shortcut(c.shell_error);
  apply_window_settings(*harness.app, with_shortcut(c.before)).wait();
  harness.shell.fail_shortcut(std::nullopt);
  const int registered = harness.shell.register_count();
  const int unregistered = harness.shell.unregister_count();

  const auto settled = apply_window_settings(*harness.app, with_shortcut(c.after));
  EXPECT_TRUE(ready(settled));
  EXPECT_EQ(harness.shell.register_count() - registered, c.registrations);
  EXPECT_EQ(harness.shell.unregister_count() - unregistered, c.unregistrations);
  EXPECT_EQ(harness.shell.shortcut(), c.shortcut);
  EXPECT_EQ(harness.errors.lines().size(), static_cast<std::size_t>(c.problem_lines))
      << ::testing::PrintToString(harness.errors.lines());
}

const Shortcut kCtrlShiftG{true, true, false, false, "G"};

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutReload,
    ::testing::Values(Reload{"unchanged_after_trimming", "Ctrl+Shift+G", nullptr, " Ctrl+Shift+G\t",
                             0, 0, kCtrlShiftG, 0},
                      Reload{"changed", "Ctrl+Shift+G", nullptr, "Alt+K", 1, 1,
                             Shortcut{false, false, true, false, "K"}, 0},
                      Reload{"same_keys_other_spelling", "Ctrl+Shift+G", nullptr,
                             "CmdOrCtrl+Shift+G", 1, 1, kCtrlShiftG, 0},
                      Reload{"emptied", "Ctrl+Shift+G", nullptr, "  ", 0, 1, std::nullopt, 0},
                      Reload{"failed_is_retried", "Ctrl+Shift+G", "held by another program",
                             "Ctrl+Shift+G", 1, 1, kCtrlShiftG, 1},
                      Reload{"unreadable_is_read_again", "Ctrl+Shift+Banana", nullptr,
                             "Ctrl+Shift+Banana", 0, 1, std::nullopt, 2},
                      Reload{"empty_stays_empty", "", nullptr, "", 0, 1, std::nullopt, 0}),
    [](const auto& info) { return info.param.name; });

// A desktop that asks its user first: the registration is under way for a while.
class ShortcutUnderWay : public ::testing::Test {
 protected:
  ShortcutUnderWay() {
    harness.make_app(default_config());
    harness.shell.hold_shortcut_outcomes(true);
  }
  AppHarness harness;
};

// The desktop is not asked twice, and a reload does not wait for an answer it did not ask
// for (the poll thread would stand still until the user answers).
TEST_F(ShortcutUnderWay, AnUnchangedTextIsNotAskedForAgainNorWaitedFor) {
  const auto first = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G"));
  EXPECT_FALSE(ready(first));
  const auto again = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G "));
  EXPECT_EQ(harness.shell.register_count(), 1);
  EXPECT_EQ(harness.shell.unregister_count(), 1);
  EXPECT_TRUE(ready(again));

  harness.shell.settle_shortcut({});
  EXPECT_TRUE(ready(first));
  EXPECT_EQ(harness.shell.register_count(), 1);
  EXPECT_EQ(harness.shell.shortcut(), kCtrlShiftG);
  EXPECT_TRUE(harness.errors.lines().empty());
}

TEST_F(ShortcutUnderWay, ALateRefusalIsReportedWhenItComesAndRetriedAtTheNextReload) {
  const auto settled = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G"));
  EXPECT_TRUE(harness.errors.lines().empty());
  harness.shell.settle_shortcut(fail(std::string("the user declined")));
  EXPECT_TRUE(ready(settled));
  EXPECT_THAT(
      harness.errors.lines(),
      ::testing::ElementsAre("Could not register shortcut Ctrl+Shift+G: the user declined"));

  harness.shell.hold_shortcut_outcomes(false);
  apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G")).wait();
  EXPECT_EQ(harness.shell.register_count(), 2);
  EXPECT_EQ(harness.shell.shortcut(), kCtrlShiftG);
}

TEST_F(ShortcutUnderWay, AChangedTextWithdrawsTheOldOneQuietly) {
  const auto old = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G"));
  const auto changed = apply_window_settings(*harness.app, with_shortcut("Alt+K"));
  // The old registration is over (withdrawn), with no line of its own.
  EXPECT_TRUE(ready(old));
  EXPECT_FALSE(ready(changed));
  EXPECT_TRUE(harness.errors.lines().empty());
  harness.shell.settle_shortcut({});
  EXPECT_TRUE(ready(changed));
  EXPECT_EQ(harness.shell.shortcut(), (Shortcut{false, false, true, false, "K"}));
  EXPECT_TRUE(harness.errors.lines().empty());
}

}  // namespace
}  // namespace mirel::app
