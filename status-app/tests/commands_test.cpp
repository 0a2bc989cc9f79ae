/*
 * Tests dispatch_command against an app that AppHarness builds from the default configuration.
 * Each test calls a command by name with JSON arguments, checks the reply, then checks what the
 * fake shell, window, opener and error log recorded. call gives nothing for names that dispatch
 * leaves to the shell. reply expects a known command and, when there is none, substitutes a
 * failure so later comparisons still fail. Parameterised suites cover which addresses open_url
 * accepts and how a refusal shows them, and how the log command escapes control characters and
 * cuts long messages.
 */
#include "mirel/app/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "app_harness.h"
#include "mirel/app/meta.h"
#include "mirel/app/window_state.h"
#include "mirel/snapshot.h"
#include "mirel/testing/file.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AppHarness;
using ::testing::ElementsAre;
using testing::Emitted;

class Commands : public ::testing::Test {
 protected:
  Commands() { harness.make_app(default_config()); }
  std::optional<CommandReply> call(std::string_view name, const json& args = json::object()) {
    return dispatch_command(*harness.app, name, args);
  }
  // The reply of a known command.
  CommandReply reply(std::string_view name, const json& args = json::object()) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer.has_value()) << name;
    // A failure reply in place of a missing one keeps the caller's EXPECT_EQ meaningful rather
    // than crashing on an empty optional.
    return answer.value_or(CommandReply(fail(std::string("unknown"))));
  }
  testing::FakeWindow& window() { return *harness.shell.main_window(); }
  AppHarness harness;
};

// Commands with nothing to return reply this JSON text.
const CommandReply NULL_REPLY = std::string("null");

TEST_F(Commands, UnknownNamesAreLeftToTheShell) {
  // Names match exactly: a capital letter, a trailing space or an empty name all miss, and
  // shell-handled names such as start_dragging come back as nothing.
  for (const char* name : {"Quit", "get_meta ", "", "start_dragging", "open"}) {
    EXPECT_EQ(call(name), std::nullopt) << name;
  }
  // "Quit" is not "quit", so no exit may have been asked for.
  EXPECT_TRUE(harness.shell.exit_requests().empty());
}

TEST_F(Commands, MetaCarriesTheConfigurationInMemory) {
  {
    auto config = harness.state->config.lock();
    config->window.opacity = 0.5;
    config->window.always_on_top = true;
    config->shortcuts.toggle_window = " CmdOrCtrl+Shift+G ";
  }
  // The shortcut comes back untrimmed, spaces included, exactly as held in memory; the keys appear
  // in a fixed order.
  const std::string expected =
      R"({"config_path":")" + harness.config_path().string() + R"(","cache_path":")" +
      harness.snapshot_path().string() +
      R"(","opacity":0.5,"always_on_top":true,"platform":"linux","version":"0.1.0",)"
      R"("shortcut":" CmdOrCtrl+Shift+G "})";
  EXPECT_EQ(reply("get_meta"), expected);
}

TEST_F(Commands, MetaJsonForm) {
  // Quotes and backslashes in a path are escaped JSON-style.
  Meta meta{"/home/a \"b\"\\c", "", 1.0, false, "linux", "0.1.0", ""};
  EXPECT_EQ(meta_to_json(meta),
            R"({"config_path":"/home/a \"b\"\\c","cache_path":"","opacity":1.0,)"
            R"("always_on_top":false,"platform":"linux","version":"0.1.0","shortcut":""})");
  // JSON has no NaN, so a NaN opacity is written as null.
  meta.opacity = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(meta_to_json(meta), ::testing::HasSubstr(R"("opacity":null,)"));
}

TEST_F(Commands, MetaWithoutACacheFolderHasAnEmptyCachePath) {
  harness.make_app(default_config(), {}, false);
  EXPECT_EQ(json::parse(reply("get_meta").value())["cache_path"], "");
}

TEST_F(Commands, SnapshotReplyIsTheSnapshotJson) {
  Snapshot snapshot;
  snapshot.repos.emplace_back().repo = "octo/demo";
  snapshot.repos[0].fetched_at = testing::test_now();
  snapshot.error = "boom";
  snapshot.poll_secs = 300;
  harness.state->snapshot.set(snapshot);
  EXPECT_EQ(reply("get_snapshot"), snapshot_to_json(snapshot));
}

TEST_F(Commands, RefreshNowQueuesARequest) {
  EXPECT_EQ(reply("refresh_now"), NULL_REPLY);
  EXPECT_EQ(reply("refresh_now"), NULL_REPLY);
  // Two requests made before the poll thread looks fold into one wake-up; the second wait times
  // out.
  EXPECT_EQ(harness.receiver->wait_for(0s), RefreshWake::Request);
  EXPECT_EQ(harness.receiver->wait_for(0s), RefreshWake::Timeout);
}

TEST_F(Commands, RefreshNowWithoutAListeningPollThreadStillReplies) {
  // With no receiver listening, the command still replies null.
  harness.receiver.reset();
  EXPECT_EQ(reply("refresh_now"), NULL_REPLY);
}

struct UrlCase {
  const char* name;
  std::string url;
  bool opened;
  std::string shown = {};  // how a refusal shows the address, when it differs from `url`
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }
};

class OpenUrl : public Commands, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(OpenUrl, OpensOnlyGitHubPagesOverHttps) {
  const auto& url = GetParam().url;
  const auto answer = reply("open_url", {{"url", url}});
  if (GetParam().opened) {
    EXPECT_EQ(answer, NULL_REPLY);
    EXPECT_THAT(harness.opened.lines(), ElementsAre(url));
  } else {
    const std::string& shown = GetParam().shown.empty() ? url : GetParam().shown;
    EXPECT_EQ(answer, CommandReply(fail("refusing to open " + shown)));
    EXPECT_TRUE(harness.opened.lines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenUrl,
    ::testing::Values(
        UrlCase{"IssuePage", "https://github.com/octo/demo/issues/7", true},
        UrlCase{"ExactlyThePrefix", "https://github.com/", true},
        UrlCase{"WithoutTheSlash", "https://github.com", false},
        UrlCase{"Http", "http://github.com/octo/demo", false},
        UrlCase{"WithoutScheme", "github.com/octo/demo", false},
        UrlCase{"CapitalHost", "https://GitHub.com/octo/demo", false},
        UrlCase{"CapitalScheme", "HTTPS://github.com/octo/demo", false},
        UrlCase{"OtherHostSharingThePrefix", "https://github.com.evil/x", false},
        UrlCase{"Empty", "", false},
        UrlCase{"QueryAndFragment", "https://github.com/o/r/issues?q=a%20b#top", true},
        UrlCase{"NonAsciiPath", "https://github.com/o/r/blob/main/\u00e9t\u00e9.md", true},
        // What would reach the browser as something else than the page meant.
        UrlCase{"LineFeed", "https://github.com/o/r\nhttps://evil.example/", false,
                "https://github.com/o/r\\nhttps://evil.example/"},
        UrlCase{"CarriageReturn", "https://github.com/o/r\r", false, "https://github.com/o/r\\r"},
        UrlCase{"Tab", "https://github.com/o\tr", false, "https://github.com/o\\tr"},
        UrlCase{"Space", "https://github.com/o/r --new-window", false},
        UrlCase{"Nul", std::string("https://github.com/o/r\0https://evil.example/", 44), false,
                "https://github.com/o/r\\x00https://evil.example/"},
        UrlCase{"Escape", "https://github.com/\x1b]0;x\x07", false,
                "https://github.com/\\x1b]0;x\\x07"},
        UrlCase{"Delete", "https://github.com/o\x7f", false, "https://github.com/o\\x7f"},
        UrlCase{"C1Control", "https://github.com/o\u0085r", false, "https://github.com/o\\u{85}r"},
        UrlCase{"NoBreakSpace", "https://github.com/o\u00a0r", false},
        UrlCase{"LineSeparator", "https://github.com/o\u2028r", false},
        UrlCase{"RefusedWithABreakShowsItEscaped", "http://x\ny", false, "http://x\\ny"}),
    [](const auto& info) { return info.param.name; });

// A failure to start the opener comes back as the command's error text.
TEST_F(Commands, OpenUrlPassesOnAStartFailure) {
  harness.open_error = "Failed to execute child process";
  EXPECT_EQ(reply("open_url", {{"url", "https://github.com/x"}}),
            CommandReply(fail(std::string("Failed to execute child process"))));
}

struct ArgumentCase {
  const char* command;
  json args;
  const char* error;
};

// A missing argument, a null argument object and a key in the wrong case ("On") all get the
// "needs" message; a present value of another type gets "must be", naming the type it has.
TEST_F(Commands, ArgumentsOfTheWrongTypeAreRefusedNamingArgumentAndCommand) {
  const std::vector<ArgumentCase> cases = {
      {"open_url", json::object(), "command open_url needs the argument `url` (a string)"},
      {"open_url", {{"url", 5}}, "command open_url: argument `url` must be a string, not number"},
      {"open_url", json(nullptr), "command open_url needs the argument `url` (a string)"},
      {"set_always_on_top",
       {{"on", "true"}},
       "command set_always_on_top: argument `on` must be a boolean, not string"},
      {"set_always_on_top",
       {{"on", 1}},
       "command set_always_on_top: argument `on` must be a boolean, not number"},
      {"set_always_on_top",
       {{"On", true}},
       "command set_always_on_top needs the argument `on` (a boolean)"},
      {"log", {{"msg", json::array()}}, "command log: argument `msg` must be a string, not array"},
      {"log", {{"msg", nullptr}}, "command log: argument `msg` must be a string, not null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(c.command, c.args), CommandReply(fail(std::string(c.error)))) << c.command;
  }
  // None of them ran.
  EXPECT_TRUE(harness.opened.lines().empty());
  EXPECT_TRUE(harness.errors.lines().empty());
  EXPECT_TRUE(harness.shell.emitted().empty());
  EXPECT_FALSE(harness.state->config.lock()->window.always_on_top);
}

TEST_F(Commands, SetAlwaysOnTopChangesWindowCheckItemAndMemoryAndTellsThePage) {
  // The tray has an "on_top" check item and the app is told it exists, so the command can set its
  // check mark.
  ASSERT_TRUE(harness.shell.create_tray(
      TrayDescription{"main", "", {{MenuEntry::Kind::Check, "on_top", "Always on Top", false}}}));
  harness.app->check_item_registered = true;
  harness.write_config(DEFAULT_CONFIG_TEXT);
  // The command changes memory, the window and the menu, but not the configuration file.
  const std::string file_before = mirel::testing::read_file(harness.config_path());

  EXPECT_EQ(reply("set_always_on_top", {{"on", true}}), NULL_REPLY);
  EXPECT_EQ(reply("set_always_on_top", {{"on", true}}), NULL_REPLY);
  EXPECT_TRUE(window().state().always_on_top);
  EXPECT_EQ(harness.shell.checked("on_top"), true);
  EXPECT_TRUE(harness.state->config.lock()->window.always_on_top);
  const auto metas = harness.shell.payloads("mirel:meta");
  // Setting the same value twice still tells the page twice.
  ASSERT_EQ(metas.size(), 2u);
  // The last meta sent equals what build_meta gives for the app's current state.
  EXPECT_EQ(metas[1], meta_to_json(build_meta(*harness.app)));
  EXPECT_EQ(json::parse(metas[1])["always_on_top"], true);
  EXPECT_EQ(mirel::testing::read_file(harness.config_path()), file_before);

  EXPECT_EQ(reply("set_always_on_top", {{"on", false}}), NULL_REPLY);
  EXPECT_FALSE(window().state().always_on_top);
  EXPECT_EQ(harness.shell.checked("on_top"), false);
}

TEST_F(Commands, HideWindowHidesAndEmitsNothing) {
  testing::FakeWindowState state;
  state.visible = state.focused = true;
  window().set_state(state);
  EXPECT_EQ(reply("hide_window"), NULL_REPLY);
  EXPECT_FALSE(window().state().visible);
  // Hiding a window that is already hidden still replies null, and neither hide tells the page
  // anything.
  EXPECT_EQ(reply("hide_window"), NULL_REPLY);
  EXPECT_TRUE(harness.shell.emitted().empty());
}

TEST_F(Commands, WindowCommandsReplyNullWithoutAWindow) {
  // Without a main window, window commands do nothing yet reply null, and no focus event goes out.
  harness.shell.remove_window();
  EXPECT_EQ(reply("hide_window"), NULL_REPLY);
  EXPECT_EQ(reply("window_ready"), NULL_REPLY);
  EXPECT_EQ(reply("set_always_on_top", {{"on", true}}), NULL_REPLY);
  EXPECT_EQ(harness.shell.payloads("mirel:focus").size(), 0u);
}

TEST_F(Commands, WindowReadyShowsAndFocusesEveryTime) {
  EXPECT_EQ(reply("window_ready"), NULL_REPLY);
  // The steps run in this order on every call, and each call sends one mirel:focus "true".
  EXPECT_THAT(window().calls(), ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_TRUE(window().state().visible);
  EXPECT_TRUE(window().state().focused);
  EXPECT_EQ(reply("window_ready"), NULL_REPLY);
  EXPECT_THAT(harness.shell.payloads("mirel:focus"), ElementsAre("true", "true"));
}

TEST_F(Commands, WindowReadyShowsEvenWhenAStepFails) {
  // Failing steps stop neither the later steps nor the focus event.
  window().fail("show");
  window().fail("unminimize");
  EXPECT_EQ(reply("window_ready"), NULL_REPLY);
  EXPECT_THAT(window().calls(), ElementsAre("show", "unminimize", "set_focus"));
  EXPECT_THAT(harness.shell.payloads("mirel:focus"), ElementsAre("true"));
}

TEST_F(Commands, WindowReadyLeavesAStartHiddenWindowHidden) {
  // With start_hidden, window_ready neither shows the window nor tells the page.
  harness.state->config.lock()->window.start_hidden = true;
  EXPECT_EQ(reply("window_ready"), NULL_REPLY);
  EXPECT_FALSE(window().state().visible);
  EXPECT_TRUE(harness.shell.emitted().empty());
}

struct LogCase {
  const char* name;
  std::string msg;
  std::string line;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class Log : public Commands, public ::testing::WithParamInterface<LogCase> {};

// One message, one line: nothing the page sends can forge a second line, reach the
// terminal as a control sequence or write a line longer than PAGE_LOG_LINE_MAX_BYTES.
TEST_P(Log, WritesOneBoundedLineWithControlCharactersEscaped) {
  // Unknown arguments such as "other" are ignored.
  EXPECT_EQ(reply("log", {{"msg", GetParam().msg}, {"other", 1}}), NULL_REPLY);
  ASSERT_THAT(harness.errors.lines(), ElementsAre(GetParam().line));
  // Every written line stays shorter than the limit.
  EXPECT_LT(harness.errors.lines()[0].size(), PAGE_LOG_LINE_MAX_BYTES);
}

// "[ui] " is 5 bytes, so a message of this size gives a line one byte under
// PAGE_LOG_LINE_MAX_BYTES. The 4091 below is this size plus one, which assumes a limit of 4096.
const std::string kLongest(PAGE_LOG_LINE_MAX_BYTES - 1 - 5, 'x');

// The line of a cut message: as much of `shown` as leaves room for the note.
std::string cut_line(const std::string& shown, std::size_t message_bytes) {
  const std::string note = " [cut: message of " + std::to_string(message_bytes) + " bytes]";
  return "[ui] " + shown.substr(0, kLongest.size() - note.size()) + note;
}

// Gives `count` copies of the two bytes backslash and n.
std::string escaped_line_feeds(std::size_t count) {
  std::string pairs;
  for (std::size_t i = 0; i < count; ++i) pairs += "\\n";
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Log,
    ::testing::Values(
        LogCase{"OneLetter", "x", "[ui] x"}, LogCase{"Empty", "", "[ui] "},
        LogCase{"ForgedSecondLine", "ok\n[ui] forged", "[ui] ok\\n[ui] forged"},
        LogCase{"CarriageReturnAndTab", "a\r\tb", "[ui] a\\r\\tb"},
        LogCase{"TerminalSequence", "\x1b[2J\x1b]0;title\x07", "[ui] \\x1b[2J\\x1b]0;title\\x07"},
        LogCase{"Nul", std::string("a\0b", 3), "[ui] a\\x00b"},
        LogCase{"OtherScriptsStay", "\u00e9t\u00e9 \U0001F600", "[ui] \u00e9t\u00e9 \U0001F600"},
        LogCase{"JustFits", kLongest, "[ui] " + kLongest},
        LogCase{"OneByteTooLong", kLongest + "y", cut_line(kLongest, 4091)},
        LogCase{"FiftyMegabytes", std::string(50 << 20, 'z'),
                cut_line(std::string(kLongest.size(), 'z'), 50 << 20)},
        // Each line feed shows as two bytes; the cut never splits one.
        LogCase{"CutBetweenEscapes", std::string(5000, '\n'),
                "[ui] " + escaped_line_feeds(2030) + " [cut: message of 5000 bytes]"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Commands, OpenConfigOpensTheConfigurationFile) {
  EXPECT_EQ(reply("open_config"), NULL_REPLY);
  EXPECT_THAT(harness.opened.lines(), ElementsAre(harness.config_path().string()));
  // When the opener fails, its error text is the reply.
  harness.open_error = "no xdg-open";
  EXPECT_EQ(reply("open_config"), CommandReply(fail(std::string("no xdg-open"))));
}

TEST_F(Commands, QuitSavesTheWindowStateThenAsksTheShellToEnd) {
  // Marking the geometry dirty makes quit write it. The exit request carries status 0, and the
  // file holds window_state_text of the same rectangle.
  harness.state->window_geometry.set(WindowState{5, 6, 700, 400});
  harness.state->window_dirty = true;
  EXPECT_EQ(reply("quit"), NULL_REPLY);
  EXPECT_THAT(harness.shell.exit_requests(), ElementsAre(0));
  EXPECT_EQ(mirel::testing::read_file(harness.window_state_path()),
            window_state_text({5, 6, 700, 400}));
}

}  // namespace
}  // namespace mirel::app
