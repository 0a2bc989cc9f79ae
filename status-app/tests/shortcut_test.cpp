#include "mirel/app/shortcut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app_harness.h"
#include "mirel/app/tray.h"

namespace mirel::app {
namespace {

Shortcut keys(bool ctrl, bool shift, bool alt, bool super, std::string key) {
  return Shortcut{ctrl, shift, alt, super, std::move(key)};
}

struct Accepted {
  const char* text;
  Shortcut expected;
};

class ShortcutAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ShortcutAccepted, Parses) {
  EXPECT_EQ(parse_shortcut(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutAccepted,
    ::testing::Values(Accepted{"CmdOrCtrl+Shift+G", keys(true, true, false, false, "G")},
                      Accepted{"CommandOrControl+Shift+g", keys(true, true, false, false, "G")},
                      Accepted{"cmdorctrl+SHIFT+g", keys(true, true, false, false, "G")},
                      Accepted{"Control+Alt+Delete", keys(true, false, true, false, "Delete")},
                      Accepted{"Ctrl+Option+Del", keys(true, false, true, false, "Delete")},
                      Accepted{"Super+Space", keys(false, false, false, true, "Space")},
                      Accepted{"Meta+Cmd+Command+Enter", keys(false, false, false, true, "Enter")},
                      Accepted{"Shift+Return", keys(false, true, false, false, "Enter")},
                      Accepted{"Alt+F4", keys(false, false, true, false, "F4")},
                      Accepted{"f24", keys(false, false, false, false, "F24")},
                      Accepted{"Ctrl+7", keys(true, false, false, false, "7")},
                      Accepted{"Ctrl+Digit7", keys(true, false, false, false, "7")},
                      Accepted{"Ctrl+KeyQ", keys(true, false, false, false, "Q")},
                      Accepted{"Esc", keys(false, false, false, false, "Escape")},
                      Accepted{"Ctrl+ArrowUp", keys(true, false, false, false, "Up")},
                      Accepted{"Ctrl+PageDown", keys(true, false, false, false, "PageDown")},
                      Accepted{"Ctrl+Tab", keys(true, false, false, false, "Tab")},
                      Accepted{"Ctrl+Backspace", keys(true, false, false, false, "Backspace")},
                      Accepted{"Ctrl+Insert", keys(true, false, false, false, "Insert")},
                      Accepted{"Ctrl+Home", keys(true, false, false, false, "Home")},
                      Accepted{"Ctrl+-", keys(true, false, false, false, "Minus")},
                      Accepted{"Ctrl+Plus", keys(true, false, false, false, "Plus")},
                      Accepted{"Ctrl+/", keys(true, false, false, false, "Slash")},
                      Accepted{"Ctrl+`", keys(true, false, false, false, "Backquote")},
                      Accepted{"Ctrl+BracketLeft", keys(true, false, false, false, "BracketLeft")},
                      Accepted{"G+Ctrl", keys(true, false, false, false, "G")},
                      Accepted{"  Ctrl + Shift + G\t", keys(true, true, false, false, "G")},
                      Accepted{"\u3000Ctrl+G\u00a0", keys(true, false, false, false, "G")}));

struct Rejected {
  const char* text;
  const char* error;
};

class ShortcutRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(ShortcutRejected, SaysWhy) {
  EXPECT_EQ(parse_shortcut(GetParam().text), fail(std::string(GetParam().error)))
      << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortcutRejected,
    ::testing::Values(Rejected{"", "the shortcut is empty"},
                      Rejected{" \t ", "the shortcut is empty"},
                      Rejected{"Ctrl+Shift+Banana", "unknown key name \"Banana\""},
                      Rejected{"Ctrl+F25", "unknown key name \"F25\""},
                      Rejected{"Ctrl+F0", "unknown key name \"F0\""},
                      Rejected{"Ctrl+F01", "unknown key name \"F01\""},
                      Rejected{"Ctrl+\u00e9", "unknown key name \"\u00e9\""},
                      Rejected{"Hyper+G", "unknown key name \"Hyper\""},
                      Rejected{"Ctrl+Shift", "modifiers without a key"},
                      Rejected{"CmdOrCtrl", "modifiers without a key"},
                      Rejected{"Ctrl+G+H", "two keys, \"G\" and \"H\": a shortcut has one key"},
                      Rejected{"A+B", "two keys, \"A\" and \"B\": a shortcut has one key"},
                      Rejected{"Ctrl++G", "a \"+\" needs a name on each side"},
                      Rejected{"Ctrl+G+", "a \"+\" needs a name on each side"},
                      Rejected{"+G", "a \"+\" needs a name on each side"},
                      Rejected{"Ctrl+ +G", "a \"+\" needs a name on each side"}));

// A shortcut that cannot be registered is reported on one line, whatever control
// characters the configured text or the facility's answer hold.
struct ReportedProblem {
  const char* name;
  const char* toggle_window;
  const char* shell_error;  // null: the shell accepts the shortcut
  const char* line;
};

void PrintTo(const ReportedProblem& c, std::ostream* out) { *out << c.name; }

class ShortcutProblemLine : public ::testing::TestWithParam<ReportedProblem> {};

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
