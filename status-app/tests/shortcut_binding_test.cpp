// The global shortcut across configuration reloads: one that is bound stays as it is while
// its text is unchanged, so a desktop that confirms every binding with its user is not
// asked again at every edit of another setting; a changed, emptied or failed one is done
// again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

  harness.shell.settle_shortcut(ShortcutOutcome::bound());
  EXPECT_TRUE(ready(first));
  EXPECT_EQ(harness.shell.register_count(), 1);
  EXPECT_EQ(harness.shell.shortcut(), kCtrlShiftG);
  EXPECT_TRUE(harness.errors.lines().empty());
}

// How a late answer is reported, and what the next reloads ask: a decline by the desktop's
// user is not asked again until the text changes; any other failure is tried again.
struct LateAnswer {
  const char* name;
  ShortcutOutcome outcome;
  const char* line;                // what standard error says when the answer comes
  int asked_again_when_unchanged;  // registrations by a reload of the same text
};

void PrintTo(const LateAnswer& c, std::ostream* out) { *out << c.name; }

class ShortcutAnswer : public ::testing::TestWithParam<LateAnswer> {};

TEST_P(ShortcutAnswer, IsReportedWhenItComesAndAskedAgainOnlyWhenItMayChange) {
  const LateAnswer& c = GetParam();
  AppHarness harness;
  harness.make_app(default_config());
  harness.shell.hold_shortcut_outcomes(true);
  const auto settled = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G"));
  EXPECT_TRUE(harness.errors.lines().empty());
  harness.shell.settle_shortcut(c.outcome);
  EXPECT_TRUE(ready(settled));
  EXPECT_THAT(harness.errors.lines(), ::testing::ElementsAre(c.line));

  // Three edits of other settings.
  harness.shell.hold_shortcut_outcomes(false);
  harness.shell.answer_shortcuts_with(c.outcome);
  for (int edit = 0; edit < 3; ++edit) {
    apply_window_settings(*harness.app, with_shortcut(" Ctrl+Shift+G")).wait();
  }
  EXPECT_EQ(harness.shell.register_count(), 1 + 3 * c.asked_again_when_unchanged);
  EXPECT_EQ(harness.errors.lines().size(), 1u + 3u * c.asked_again_when_unchanged)
      << ::testing::PrintToString(harness.errors.lines());

  // A changed text is always asked for.
  harness.shell.answer_shortcuts_with(std::nullopt);
  const int before = harness.shell.register_count();
  apply_window_settings(*harness.app, with_shortcut("Alt+K")).wait();
  EXPECT_EQ(harness.shell.register_count(), before + 1);
  EXPECT_EQ(harness.shell.shortcut(), (Shortcut{false, false, true, false, "K"}));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ShortcutAnswer,
    ::testing::Values(
        LateAnswer{"declined_by_the_user",
                   ShortcutOutcome::declined("the user declined to bind the shortcut"),
                   "Could not register shortcut Ctrl+Shift+G: the user declined to bind the "
                   "shortcut",
                   0},
        LateAnswer{"keys_held_elsewhere",
                   ShortcutOutcome::failed("<Ctrl><Shift>g is held by another program"),
                   "Could not register shortcut Ctrl+Shift+G: <Ctrl><Shift>g is held by another "
                   "program",
                   1},
        LateAnswer{"no_answer_in_time",
                   ShortcutOutcome::failed("the desktop portal did not answer in time"),
                   "Could not register shortcut Ctrl+Shift+G: the desktop portal did not answer "
                   "in time",
                   1},
        // The desktop keeps keys its user chose: the program has a shortcut, and says
        // which keys and where they are changed, once.
        LateAnswer{"desktop_kept_other_keys", ShortcutOutcome::bound("Ctrl+Alt+M"),
                   "Shortcut Ctrl+Shift+G is not in use: the desktop keeps Ctrl+Alt+M for "
                   "showing and hiding the window; change it in the desktop's shortcut settings",
                   0},
        // The desktop's user cleared the key: bound, with no key to press.
        LateAnswer{"desktop_keeps_no_key",
                   ShortcutOutcome::bound_to(ShortcutOutcome::Keys::NoneKept),
                   "Shortcut Ctrl+Shift+G is not in use: the desktop keeps no key for showing "
                   "and hiding the window; set one in the desktop's shortcut settings",
                   0},
        // Keys named in words the program cannot read are quoted as the desktop wrote them.
        LateAnswer{"desktop_keys_unread",
                   ShortcutOutcome::bound_to(ShortcutOutcome::Keys::Unread, "Strg+Umschalt+G"),
                   "Shortcut Ctrl+Shift+G may not be in use: the desktop keeps "
                   "\"Strg+Umschalt+G\" for showing and hiding the window; change it in the "
                   "desktop's shortcut settings",
                   0}),
    [](const auto& info) { return info.param.name; });

// The shell registers the shortcut anew by itself when the desktop's side restarts: each
// such outcome is said when it says something other than the last one of that
// registration, and decides what a reload of the same text asks.
struct Renewal {
  const char* name;
  std::vector<ShortcutOutcome> renewals;  // after a first outcome of bound to the keys asked
  std::vector<std::string> lines;
  int asked_again_when_unchanged;  // registrations by a reload of the same text
};

void PrintTo(const Renewal& c, std::ostream* out) { *out << c.name; }

class ShortcutRenewed : public ::testing::TestWithParam<Renewal> {};

const char* const kNoKeyLine =
    "Shortcut Ctrl+Shift+G is not in use: the desktop keeps no key for showing and hiding the "
    "window; set one in the desktop's shortcut settings";
const char* const kKeptLine =
    "Shortcut Ctrl+Shift+G is not in use: the desktop keeps Ctrl+Alt+M for showing and hiding "
    "the window; change it in the desktop's shortcut settings";
const char* const kRefusedLine =
    "Could not register shortcut Ctrl+Shift+G: the desktop portal did not open a shortcut "
    "session (response 2)";

TEST_P(ShortcutRenewed, IsSaidWhenItSaysSomethingNewAndDecidesWhatAReloadAsks) {
  const Renewal& c = GetParam();
  AppHarness harness;
  harness.make_app(default_config());
  apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G")).wait();
  for (const ShortcutOutcome& renewal : c.renewals) harness.shell.renew_shortcut(renewal);
  EXPECT_EQ(harness.errors.lines(), c.lines);

  apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G")).wait();
  EXPECT_EQ(harness.shell.register_count(), 1 + c.asked_again_when_unchanged);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ShortcutRenewed,
    ::testing::Values(
        Renewal{"bound_again_says_nothing", {ShortcutOutcome::bound()}, {}, 0},
        Renewal{"key_cleared_meanwhile",
                {ShortcutOutcome::bound_to(ShortcutOutcome::Keys::NoneKept)},
                {kNoKeyLine},
                0},
        Renewal{"the_same_kept_keys_are_said_once",
                {ShortcutOutcome::bound("Ctrl+Alt+M"), ShortcutOutcome::bound("Ctrl+Alt+M")},
                {kKeptLine},
                0},
        Renewal{"kept_keys_said_again_after_the_asked_ones",
                {ShortcutOutcome::bound("Ctrl+Alt+M"), ShortcutOutcome::bound(),
                 ShortcutOutcome::bound("Ctrl+Alt+M")},
                {kKeptLine, kKeptLine},
                0},
        Renewal{"a_failure_is_said_and_asked_again",
                {ShortcutOutcome::failed(
                    "the desktop portal did not open a shortcut session (response 2)")},
                {kRefusedLine},
                1},
        Renewal{"a_withdrawal_says_nothing_and_keeps_it", {ShortcutOutcome::withdrawn()}, {}, 0}),
    [](const auto& info) { return info.param.name; });

// A registration given up because it was let go of (the program is ending, or an edit
// replaced it) says nothing: nothing failed.
TEST_F(ShortcutUnderWay, OneLetGoOfSaysNothing) {
  const auto settled = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G"));
  harness.shell.settle_shortcut(ShortcutOutcome::withdrawn());
  EXPECT_TRUE(ready(settled));
  EXPECT_TRUE(harness.errors.lines().empty());
}

TEST_F(ShortcutUnderWay, AChangedTextWithdrawsTheOldOneQuietly) {
  const auto old = apply_window_settings(*harness.app, with_shortcut("Ctrl+Shift+G"));
  const auto changed = apply_window_settings(*harness.app, with_shortcut("Alt+K"));
  // The old registration is over (withdrawn), with no line of its own.
  EXPECT_TRUE(ready(old));
  EXPECT_FALSE(ready(changed));
  EXPECT_TRUE(harness.errors.lines().empty());
  harness.shell.settle_shortcut(ShortcutOutcome::bound());
  EXPECT_TRUE(ready(changed));
  EXPECT_EQ(harness.shell.shortcut(), (Shortcut{false, false, true, false, "K"}));
  EXPECT_TRUE(harness.errors.lines().empty());
}

}  // namespace
}  // namespace mirel::app
