/*
 * Checks how shortcut text is parsed and how a shortcut that cannot be registered is reported. Two
 * tables go straight to parse_shortcut: texts that must yield a given Shortcut, and texts that
 * must fail with an exact message. A third table runs the whole app through AppHarness. It applies
 * a config with a chosen toggle_window text, can make the shell refuse the registration, and
 * expects exactly one standard-error line with its control characters escaped. Each case prints as
 * its name, and that name is also its test name.
 */
#include "mirel/app/shortcut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app_harness.h"
#include "mirel/app/tray.h"

namespace mirel::app {
namespace {

// Builds an expected Shortcut from its flags in the order ctrl, shift, alt, super, followed by the
// key name.
Shortcut keys(bool ctrl, bool shift, bool alt, bool super, std::string key) {
  return Shortcut{ctrl, shift, alt, super, std::move(key)};
}

// One parse that must succeed. The name is shown by PrintTo and used as the test suffix, so
// failures show the name rather than raw bytes.
struct Accepted {
  const char* name;
  const char* text;
  Shortcut expected;
  friend void PrintTo(const Accepted& c, std::ostream* out) { *out << c.name; }
};

class ShortcutAccepted : public ::testing::TestWithParam<Accepted> {};

// The input text is streamed on failure, so the mismatching input is visible next to the case
// name.
TEST_P(ShortcutAccepted, Parses) {
  EXPECT_EQ(parse_shortcut(GetParam().text), GetParam().expected) << GetParam().text;
}

// Every accepted key comes out in one spelling: Del becomes Delete, Return becomes Enter, Esc
// becomes Escape, ArrowUp becomes Up, Digit7 becomes 7, KeyQ becomes Q, "-" becomes Minus, and
// letters are upper-cased. Cmd, Command and Meta together still set only the super flag. A key
// written before its modifier is accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutAccepted,
    ::testing::Values(
        Accepted{"CmdOrCtrl", "CmdOrCtrl+Shift+G", keys(true, true, false, false, "G")},
        Accepted{"CommandOrControl", "CommandOrControl+Shift+g",
                 keys(true, true, false, false, "G")},
        Accepted{"AnyLetterCase", "cmdorctrl+SHIFT+g", keys(true, true, false, false, "G")},
        Accepted{"ControlAltDelete", "Control+Alt+Delete",
                 keys(true, false, true, false, "Delete")},
        Accepted{"CtrlOptionDel", "Ctrl+Option+Del", keys(true, false, true, false, "Delete")},
        Accepted{"SuperSpace", "Super+Space", keys(false, false, false, true, "Space")},
        Accepted{"MetaCmdCommandEnter", "Meta+Cmd+Command+Enter",
                 keys(false, false, false, true, "Enter")},
        Accepted{"ShiftReturn", "Shift+Return", keys(false, true, false, false, "Enter")},
        Accepted{"AltF4", "Alt+F4", keys(false, false, true, false, "F4")},
        Accepted{"LowerCaseFunctionKey", "f24", keys(false, false, false, false, "F24")},
        Accepted{"CtrlDigit", "Ctrl+7", keys(true, false, false, false, "7")},
        Accepted{"CtrlDigitCode", "Ctrl+Digit7", keys(true, false, false, false, "7")},
        Accepted{"CtrlKeyCode", "Ctrl+KeyQ", keys(true, false, false, false, "Q")},
        Accepted{"Esc", "Esc", keys(false, false, false, false, "Escape")},
        Accepted{"ArrowUp", "Ctrl+ArrowUp", keys(true, false, false, false, "Up")},
        Accepted{"PageDown", "Ctrl+PageDown", keys(true, false, false, false, "PageDown")},
        Accepted{"Tab", "Ctrl+Tab", keys(true, false, false, false, "Tab")},
        Accepted{"Backspace", "Ctrl+Backspace", keys(true, false, false, false, "Backspace")},
        Accepted{"Insert", "Ctrl+Insert", keys(true, false, false, false, "Insert")},
        Accepted{"Home", "Ctrl+Home", keys(true, false, false, false, "Home")},
        Accepted{"MinusSign", "Ctrl+-", keys(true, false, false, false, "Minus")},
        Accepted{"PlusName", "Ctrl+Plus", keys(true, false, false, false, "Plus")},
        Accepted{"Slash", "Ctrl+/", keys(true, false, false, false, "Slash")},
        Accepted{"Backquote", "Ctrl+`", keys(true, false, false, false, "Backquote")},
        Accepted{"BracketLeft", "Ctrl+BracketLeft", keys(true, false, false, false, "BracketLeft")},
        Accepted{"KeyBeforeModifier", "G+Ctrl", keys(true, false, false, false, "G")},
        Accepted{"SpacesAndTabs", "  Ctrl + Shift + G\t", keys(true, true, false, false, "G")},
        Accepted{"UnicodeSpaces", "\u3000Ctrl+G\u00a0", keys(true, false, false, false, "G")}),
    [](const auto& info) { return info.param.name; });

// One parse that must fail; error is the whole message expected, word for word.
struct Rejected {
  const char* name;
  const char* text;
  const char* error;
  friend void PrintTo(const Rejected& c, std::ostream* out) { *out << c.name; }
};

class ShortcutRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(ShortcutRejected, SaysWhy) {
  // The expected value is fail applied to the message, so a rejected parse must equal a failure
  // built from that same string.
  EXPECT_EQ(parse_shortcut(GetParam().text), fail(std::string(GetParam().error)))
      << GetParam().text;
}

// Text made only of whitespace counts as empty. F24 is accepted while F25, F0 and F01 are not.
// Modifiers with no key, two keys, and a "+" with nothing on one side each get their own message.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutRejected,
    ::testing::Values(
        Rejected{"Empty", "", "the shortcut is empty"},
        Rejected{"OnlySpaces", " \t ", "the shortcut is empty"},
        Rejected{"UnknownName", "Ctrl+Shift+Banana", "unknown key name \"Banana\""},
        Rejected{"F25", "Ctrl+F25", "unknown key name \"F25\""},
        Rejected{"F0", "Ctrl+F0", "unknown key name \"F0\""},
        Rejected{"F01", "Ctrl+F01", "unknown key name \"F01\""},
        Rejected{"NonAsciiKey", "Ctrl+\u00e9", "unknown key name \"\u00e9\""},
        Rejected{"Hyper", "Hyper+G", "unknown key name \"Hyper\""},
        Rejected{"ModifiersOnly", "Ctrl+Shift", "modifiers without a key"},
        Rejected{"CmdOrCtrlOnly", "CmdOrCtrl", "modifiers without a key"},
        Rejected{"TwoKeysAfterModifier", "Ctrl+G+H",
                 "two keys, \"G\" and \"H\": a shortcut has one key"},
        Rejected{"TwoKeys", "A+B", "two keys, \"A\" and \"B\": a shortcut has one key"},
        Rejected{"DoublePlus", "Ctrl++G", "a \"+\" needs a name on each side"},
        Rejected{"TrailingPlus", "Ctrl+G+", "a \"+\" needs a name on each side"},
        Rejected{"LeadingPlus", "+G", "a \"+\" needs a name on each side"},
        Rejected{"SpaceBetweenPluses", "Ctrl+ +G", "a \"+\" needs a name on each side"}),
    [](const auto& info) { return info.param.name; });

// A shortcut that cannot be registered is reported on one line, whatever control
// characters the configured text or the facility's answer hold.
struct ReportedProblem {
  // toggle_window is the configured text, and line is the single standard-error line expected for
  // it.
  const char* name;
  const char* toggle_window;
  const char* shell_error;  // null: the shell accepts the shortcut
  const char* line;
};

void PrintTo(const ReportedProblem& c, std::ostream* out) { *out << c.name; }

class ShortcutProblemLine : public ::testing::TestWithParam<ReportedProblem> {};

// The failure is injected before apply_window_settings runs, so the registration meets it. The
// returned result is never waited on, so the line must already be written when the call returns.
TEST_P(ShortcutProblemLine, IsOneLineWithControlCharactersEscaped) {
  testing::AppHarness harness;
  harness.make_app(default_config());
  if (GetParam().shell_error != nullptr) harness.shell.fail_shortcut(GetParam().shell_error);
  Config config = default_config();
  config.shortcuts.toggle_window = GetParam().toggle_window;
  apply_window_settings(*harness.app, config);
  EXPECT_THAT(harness.errors.lines(), ::testing::ElementsAre(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutProblemLine,
    ::testing::Values(
        ReportedProblem{"line_break", " Ctrl+Shift+G\nX ", nullptr,
                        R"(Could not register shortcut Ctrl+Shift+G\nX: unknown key name "G\nX")"},
        ReportedProblem{"carriage_return_tab_and_escape", "Ctrl+\r\x1b[2J\tG", nullptr,
                        R"(Could not register shortcut Ctrl+\r\x1b[2J\tG: unknown key name )"
                        R"("\x1b[2J\tG")"},
        ReportedProblem{"delete_and_next_line", "Ctrl+G\x7f\u0085H", nullptr,
                        R"(Could not register shortcut Ctrl+G\x7f\u{85}H: unknown key name )"
                        R"("G\x7f\u{85}H")"},
        ReportedProblem{"backslash_doubled_other_text_kept", "Ctrl+\\x\u00e9", nullptr,
                        "Could not register shortcut Ctrl+\\\\x\u00e9: unknown key name "
                        "\"\\\\x\u00e9\""},
        ReportedProblem{"line_break_in_the_shell_error", "Ctrl+Shift+G",
                        "held by\nanother program\n",
                        R"(Could not register shortcut Ctrl+Shift+G: held by\nanother program\n)"}),
    [](const ::testing::TestParamInfo<ReportedProblem>& info) { return info.param.name; });

}  // namespace
}  // namespace mirel::app
