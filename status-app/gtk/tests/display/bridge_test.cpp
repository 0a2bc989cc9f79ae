// The bridge seen from the page: commands with JSON replies, plain-text rejections,
// events that carry data and never script, events of which only the newest is delivered,
// and calls made from other threads.
#include <gtest/gtest.h>

#include "probe_session.h"

namespace mirel::shell_testing {
namespace {

class Bridge : public ::testing::Test {
 protected:
  Desktop desktop_;
  ProbeSession probe_{desktop_};
};

TEST_F(Bridge, CommandRepliesRoundTrip) {
  const json args = {{"text", "\"); alert(1); //</script> a\u2028b"},
                     {"list", {1, 2.5, nullptr, true}},
                     {"nested", {{"empty", json::object()}}}};
  EXPECT_EQ(probe_.invoke("echo", args), json({{"ok", true}, {"value", args}}));
  // A missing argument object is an empty one.
  EXPECT_EQ(probe_.eval("return await mirelNative.invoke('echo')"), json::object());
}

TEST_F(Bridge, FailuresRejectWithThePlainText) {
  const std::pair<std::string, json> cases[] = {
      {"fail", {{"ok", false}, {"error", "failed on purpose"}, {"type", "string"}}},
      {"nope", {{"ok", false}, {"error", "unknown command nope"}, {"type", "string"}}},
      {"Echo", {{"ok", false}, {"error", "unknown command Echo"}, {"type", "string"}}},
  };
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(probe_.invoke(command), expected) << command;
  EXPECT_EQ(probe_.eval("try { await mirelNative.invoke('echo', [1]); } catch (e) { return e; }"),
            "the arguments of echo must be a JSON object");
}

TEST_F(Bridge, UnknownAndBrokenMessagesGetClearErrors) {
  const auto post = [&](const std::string& message) {
    return probe_.eval("try { return await window.webkit.messageHandlers.mirelNative.postMessage(" +
                       message +
                       "); } catch (e) { return e instanceof Error ? e.message : String(e); }");
  };
  EXPECT_EQ(post(R"('{"kind":"setTitle","title":"x"}')"), "unknown bridge request setTitle");
  EXPECT_EQ(post("'not json'"), "bad bridge message: not a JSON object");
  EXPECT_EQ(post("42"), "bad bridge message: not text");
  EXPECT_EQ(post(R"('{"kind":"startResize","edge":"Middle"}')"), "unknown resize edge Middle");
  EXPECT_EQ(probe_.eval("try { await mirelNative.startResize('Up'); } catch (e) { return e; }"),
            "unknown resize edge Up");
}

// A message nested 60,000 deep once ended the program (its arguments were copied
// recursively); now it is refused and the bridge goes on answering.
TEST_F(Bridge, DeepAndLongMessagesAreRefusedAndTheProgramLivesOn) {
  const auto post = [&](const std::string& message_expression) {
    return probe_.eval("const m = " + message_expression +
                       "; try { return await window.webkit.messageHandlers.mirelNative."
                       "postMessage(m); } catch (e) { return e instanceof Error ? e.message : "
                       "String(e); }");
  };
  EXPECT_EQ(post(R"('{"kind":"invoke","cmd":"echo","args":' + '{"a":'.repeat(60000) + '0' +)"
                 R"( '}'.repeat(60000) + '}')"),
            "bad bridge message: nested deeper than 64 levels");
  EXPECT_EQ(post(R"('{"kind":"invoke","cmd":"echo","args":{"a":' + '['.repeat(1000000) +)"
                 R"( ']'.repeat(1000000) + '}}')"),
            "bad bridge message: nested deeper than 64 levels");
  EXPECT_EQ(post(R"('{"kind":"invoke","cmd":"echo","args":{"a":"' + 'x'.repeat(9 << 20) + '"}}')"),
            "bad bridge message: longer than 8388608 bytes");
  EXPECT_EQ(probe_.invoke("echo", {{"still", "here"}}),
            json({{"ok", true}, {"value", {{"still", "here"}}}}));
}

TEST_F(Bridge, TheBridgeOffersOnlyItsOwnOperations) {
  EXPECT_EQ(probe_.eval("return Object.keys(mirelNative).sort()"),
            json({"invoke", "listen", "startResize", "window"}));
  EXPECT_EQ(probe_.eval("return Object.keys(mirelNative.window).sort()"),
            json({"hide", "setAlwaysOnTop", "setFocus", "show"}));
  // The page cannot swap the bridge for another object.
  EXPECT_EQ(probe_.eval("try { window.mirelNative = {}; } catch (e) {} "
                        "return typeof mirelNative.invoke"),
            "function");
}

TEST_F(Bridge, HostileTextInEventsArrivesAsDataAndNothingRuns) {
  probe_.eval(R"(
    window.ran = false;
    window.alert = () => { window.ran = true; };
    window.got = [];
    mirelNative.listen("mirel:snapshot", (payload) => window.got.push(payload));)");
  const json payload = {{"repos",
                         {{{"repo", "o/r"},
                           {"title", "\"); alert(1); //</script><script>alert(2)</script>"},
                           {"line", "a\u2028b\u2029c"},
                           {"label", "'); alert(3); ('"}}}}};
  probe_.ask("emit", {{"event", "mirel:snapshot"}, {"payload", payload.dump(-1, ' ', false)}});
  ASSERT_TRUE(eventually([&] { return probe_.eval("return window.got.length") == 1; }));
  EXPECT_EQ(probe_.eval("return window.got[0]"), payload);
  EXPECT_EQ(probe_.eval("return window.ran"), false);
  // Anything that is not one JSON value is refused before it reaches the page.
  const json refused = probe_.shell("emit", {{"event", "mirel:snapshot"}, {"payload", "alert(1)"}});
  EXPECT_EQ(refused.value("error", ""), "the payload of mirel:snapshot is not one JSON value");
}

TEST_F(Bridge, ANewerLatestEventReplacesOneNotYetDelivered) {
  probe_.eval(R"(
    window.latest = [];
    mirelNative.listen("probe:latest", (payload) => window.latest.push(payload.n));)");
  // Each burst is offered whole before the loop can deliver any of it: the page gets its
  // last payload only. The second burst also shows that the page's having run the first
  // lets the next one go.
  probe_.ask("emit_latest_burst", {{"event", "probe:latest"}, {"first", 0}, {"count", 300}});
  ASSERT_TRUE(eventually([&] { return probe_.eval("return window.latest.length") == 1; }));
  probe_.ask("emit_latest_burst", {{"event", "probe:latest"}, {"first", 300}, {"count", 300}});
  ASSERT_TRUE(eventually([&] { return probe_.eval("return window.latest.length") == 2; }));
  EXPECT_EQ(probe_.eval("return window.latest"), json({299, 599}));
}

TEST_F(Bridge, ALatestEventTooLargeForOneScriptArrivesWhole) {
  probe_.eval(R"(
    window.large = [];
    mirelNative.listen("probe:large", (payload) => window.large.push(payload));)");
  // About 3 MB, with characters of two to four bytes throughout: several pieces, each cut
  // between characters.
  json payload = json::array();
  for (int i = 0; i < 12'000; ++i) {
    payload.push_back({{"n", i}, {"text", "é€😀 " + std::string(200, 'x')}});
  }
  const std::string text = payload.dump(-1, ' ', false);
  ASSERT_GT(text.size(), 2'500'000u);
  probe_.ask("emit_latest", {{"event", "probe:large"}, {"payload", text}});
  ASSERT_TRUE(eventually([&] { return probe_.eval("return window.large.length") == 1; }));
  EXPECT_EQ(probe_.eval("return JSON.stringify(window.large[0]) === JSON.stringify(" + text + ")"),
            true);
}

TEST_F(Bridge, ACommandReplyTooLongForOneMessageArrivesWhole) {
  // About 3 MB each way, with characters of two to four bytes throughout: the reply comes in
  // several pieces, each cut between characters; a short reply after it is still one message.
  EXPECT_EQ(probe_.eval(R"(
    const args = { items: Array.from({ length: 12000 },
                                     (_, n) => ({ n, text: "é€😀\u2028 " + "x".repeat(200) })) };
    const [long, short] = await Promise.all([mirelNative.invoke("echo", args),
                                             mirelNative.invoke("echo", { n: 1 })]);
    return [JSON.stringify(long) === JSON.stringify(args), short];)"),
            json({true, {{"n", 1}}}));
}

TEST_F(Bridge, CallsFromAnotherThreadAreAnswered) {
  probe_.eval(R"(
    window.threadAnswers = [];
    mirelNative.listen("probe:thread", (answer) => window.threadAnswers.push(answer));)");
  (void)probe_.invoke("thread", {{"call", "outer_size"}});
  (void)probe_.invoke("thread", {{"call", "monitors"}});
  ASSERT_TRUE(eventually([&] { return probe_.eval("return window.threadAnswers.length") == 2; }));
  const json answers = probe_.eval("return window.threadAnswers");
  for (const json& answer : answers) EXPECT_EQ(answer.value("ok", false), true) << answer;
}

}  // namespace
}  // namespace mirel::shell_testing
