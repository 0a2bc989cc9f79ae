/*
 * Tests both directions of the page bridge. parse_bridge_message turns the page's text into typed
 * requests or names what is wrong, with bounds on nesting depth and byte length.
 * checked_command_reply validates a command's reply. emit_script and emit_scripts build the script
 * text that delivers an event with a JSON payload, and the tests run that text in a real
 * JavaScriptCore context. The piece fixtures load the built-in bridge.js so that its gathering of
 * pieces, for events and for command replies, is exercised. Each fixture builds on the one before:
 * EmitPieces reuses EmitScript's run, and ReplyPieces adds invoking a command through the loaded
 * bridge.
 */
#include "page/bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "built_in_files.h"

namespace mirel::app::gtk {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Messages from the page

struct MessageCase {
  const char* name;
  const char* message;
  const char* error;  // null when accepted
};

// The rows show several rules. Kind and edge names match only in their exact letter case. Args may
// be absent or null but otherwise must be an object. A kind that is not text is reported as no
// kind at all, and on must be a real boolean.
const MessageCase kMessages[] = {
    {"invoke", R"({"kind":"invoke","cmd":"get_meta","args":{}})", nullptr},
    {"invoke_without_args", R"({"kind":"invoke","cmd":"get_meta"})", nullptr},
    {"invoke_null_args", R"({"kind":"invoke","cmd":"get_meta","args":null})", nullptr},
    {"drag", R"({"kind":"startDrag"})", nullptr},
    {"maximize", R"({"kind":"toggleMaximize"})", nullptr},
    {"resize", R"({"kind":"startResize","edge":"NorthWest"})", nullptr},
    {"show", R"({"kind":"show"})", nullptr},
    {"on_top", R"({"kind":"setAlwaysOnTop","on":true})", nullptr},
    {"not_json", R"({"kind":)", "bad bridge message: not a JSON object"},
    {"not_an_object", R"(["invoke"])", "bad bridge message: not a JSON object"},
    {"no_kind", R"({"cmd":"get_meta"})", "bad bridge message: no request kind"},
    {"kind_not_text", R"({"kind":7})", "bad bridge message: no request kind"},
    {"unknown_kind", R"({"kind":"setTitle","title":"x"})", "unknown bridge request setTitle"},
    {"kind_letter_case", R"({"kind":"Invoke","cmd":"x"})", "unknown bridge request Invoke"},
    {"no_command", R"({"kind":"invoke","args":{}})",
     "bad bridge message: invoke needs a command name"},
    {"args_array", R"({"kind":"invoke","cmd":"open_url","args":["https://github.com/"]})",
     "the arguments of open_url must be a JSON object"},
    {"args_text", R"({"kind":"invoke","cmd":"log","args":"hi"})",
     "the arguments of log must be a JSON object"},
    {"unknown_edge", R"({"kind":"startResize","edge":"Middle"})", "unknown resize edge Middle"},
    {"edge_letter_case", R"({"kind":"startResize","edge":"southeast"})",
     "unknown resize edge southeast"},
    {"edge_not_text", R"({"kind":"startResize","edge":3})", "unknown resize edge 3"},
    {"no_edge", R"({"kind":"startResize"})", "startResize needs an edge"},
    {"on_top_as_text", R"({"kind":"setAlwaysOnTop","on":"true"})",
     "setAlwaysOnTop needs on: true or false"},
};

// Accepted rows only check that some request came back; refused rows compare the exact error text.
TEST(BridgeMessage, AcceptsTheRequestsAndNamesWhatIsWrong) {
  for (const auto& c : kMessages) {
    SCOPED_TRACE(c.name);
    auto request = parse_bridge_message(c.message);
    if (c.error == nullptr) {
      EXPECT_TRUE(request.has_value()) << request.error();
    } else {
      ASSERT_FALSE(request.has_value());
      EXPECT_EQ(request.error(), c.error);
    }
  }
}

// The parse result is a variant: invoke gives an InvokeRequest, startResize gives a
// StartResizeRequest, and setAlwaysOnTop gives a WindowRequest with op and on. std::get throws on
// any other alternative, which fails the test.
TEST(BridgeMessage, CarriesTheCommandAndItsArguments) {
  auto request =
      parse_bridge_message(R"({"kind":"invoke","cmd":"open_url","args":{"url":"https://x/"}})");
  ASSERT_TRUE(request.has_value());
  const auto& invoke = std::get<InvokeRequest>(*request);
  EXPECT_EQ(invoke.command, "open_url");
  EXPECT_EQ(invoke.args, json({{"url", "https://x/"}}));

  auto bare = parse_bridge_message(R"({"kind":"invoke","cmd":"get_meta"})");
  // Missing args become an empty object, not null, so command handlers always receive an object.
  EXPECT_EQ(std::get<InvokeRequest>(*bare).args, json::object());

  auto resize = parse_bridge_message(R"({"kind":"startResize","edge":"SouthWest"})");
  EXPECT_EQ(std::get<StartResizeRequest>(*resize).edge, ResizeEdge::SouthWest);

  auto on_top = parse_bridge_message(R"({"kind":"setAlwaysOnTop","on":true})");
  EXPECT_EQ(std::get<WindowRequest>(*on_top).op, WindowRequest::Op::SetAlwaysOnTop);
  EXPECT_TRUE(std::get<WindowRequest>(*on_top).on);
}

TEST(BridgeMessage, EveryEdgeByItsName) {
  const std::pair<const char*, ResizeEdge> edges[] = {
      {"North", ResizeEdge::North}, {"NorthEast", ResizeEdge::NorthEast},
      {"East", ResizeEdge::East},   {"SouthEast", ResizeEdge::SouthEast},
      {"South", ResizeEdge::South}, {"SouthWest", ResizeEdge::SouthWest},
      {"West", ResizeEdge::West},   {"NorthWest", ResizeEdge::NorthWest},
  };
  // value() throws on a refused name, so an unmapped edge fails the test rather than comparing
  // garbage.
  for (const auto& [name, edge] : edges) EXPECT_EQ(parse_resize_edge(name).value(), edge) << name;
}

// An invoke message whose arguments nest so that the whole message is `depth` levels
// deep (the message and its argument object are the first two), in objects or in arrays.
std::string nested_message(std::size_t depth, bool arrays) {
  // Depth must be at least 2, or this unsigned subtraction wraps around. For example, depth 5 with
  // objects gives inner 3, so args is {"a":{"a":{"a":{"a":0}}}}. That is the message, args, and
  // three more levels.
  const std::size_t inner = depth - 2;
  std::string value;
  if (arrays) {
    value = std::string(inner, '[') + std::string(inner, ']');
  } else {
    for (std::size_t i = 0; i < inner; ++i) value += R"({"a":)";
    value += "0" + std::string(inner, '}');
  }
  return R"({"kind":"invoke","cmd":"log","args":{"a":)" + value + "}}";
}

// Pads the msg string with x so the whole text is exactly the given number of bytes. This works
// only when bytes exceeds the head and tail lengths together.
std::string log_message(std::size_t bytes) {
  const std::string head = R"({"kind":"invoke","cmd":"log","args":{"msg":")";
  const std::string tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

struct BoundCase {
  std::string name;
  std::string message;
  std::string error;  // empty when accepted
};

// The limit rows agree with this text only while MAX_MESSAGE_DEPTH is 64.
const std::string kTooDeep = "bad bridge message: nested deeper than 64 levels";

// Names each parameter in test output instead of printing its bytes, since some messages run to
// megabytes.
void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class BridgeMessageBound : public ::testing::TestWithParam<BoundCase> {};

// Copying the arguments recursed once per level: 60,000 levels of objects ended the
// program. Nothing the page sends may do that; it is refused with a reason instead.
TEST_P(BridgeMessageBound, DeepOrLongMessagesAreRefusedNotFollowed) {
  const BoundCase& c = GetParam();
  auto request = parse_bridge_message(c.message);
  if (c.error.empty()) {
    EXPECT_TRUE(request.has_value()) << request.error();
  } else {
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), c.error);
  }
}

// The rows show how depth is counted. Brackets inside a string do not count, and an escaped quote
// keeps the string open. An escaped backslash does not keep it open, so the 100 brackets after it
// count: 2 + 100 levels are refused. Unclosed brackets are refused for depth, not as broken JSON.
// The byte limit is inclusive: exactly MAX_MESSAGE_BYTES is accepted and one byte more is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMessageBound,
    ::testing::Values(
        BoundCase{"objects_60000_deep", nested_message(60'000, false), kTooDeep},
        BoundCase{"arrays_1000000_deep", nested_message(1'000'000, true), kTooDeep},
        BoundCase{"objects_at_the_limit", nested_message(MAX_MESSAGE_DEPTH, false), ""},
        BoundCase{"arrays_at_the_limit", nested_message(MAX_MESSAGE_DEPTH, true), ""},
        BoundCase{"objects_one_past_the_limit", nested_message(MAX_MESSAGE_DEPTH + 1, false),
                  kTooDeep},
        BoundCase{"unclosed_brackets",
                  R"({"kind":"invoke","cmd":"log","args":)" + std::string(100'000, '['), kTooDeep},
        BoundCase{"brackets_inside_a_string",
                  R"({"kind":"invoke","cmd":"log","args":{"msg":")" + std::string(100'000, '[') +
                      R"("}})",
                  ""},
        BoundCase{
            "escaped_quote_keeps_the_string_open",
            R"({"kind":"invoke","cmd":"log","args":{"msg":"\")" + std::string(100, '{') + R"("}})",
            ""},
        BoundCase{"escaped_backslash_ends_before_the_quote",
                  R"({"kind":"invoke","cmd":"log","args":{"msg":"\\","a":)" +
                      std::string(100, '[') + std::string(100, ']') + "}}",
                  kTooDeep},
        BoundCase{"longest_message", log_message(MAX_MESSAGE_BYTES), ""},
        BoundCase{"one_byte_too_long", log_message(MAX_MESSAGE_BYTES + 1),
                  "bad bridge message: longer than 8388608 bytes"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

// An absent reply means the command is unknown. A reply text must parse as JSON and is then
// returned unchanged. An error carried in the reply passes through as its own text.
TEST(CommandReply, UnknownCommandsAndBrokenRepliesBecomeErrors) {
  EXPECT_EQ(checked_command_reply("Quit", std::nullopt).error(), "unknown command Quit");
  EXPECT_EQ(checked_command_reply("get_meta", CommandReply("{\"a\":")).error(),
            "the reply of get_meta is not JSON");
  EXPECT_EQ(checked_command_reply("get_meta", CommandReply("{\"a\":1}")).value(), "{\"a\":1}");
  EXPECT_EQ(checked_command_reply("open_url", CommandReply(fail(std::string("refusing to open x"))))
                .error(),
            "refusing to open x");
}

// ---------------------------------------------------------------------------
// Events to the page, run in a real script engine with a stand-in for the page's side

struct ContextUnref {
  // Releases the context's reference when the fixture's pointer is reset or destroyed.
  void operator()(JSCContext* context) const { g_object_unref(context); }
};

class EmitScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh context for each test, so received and ran start empty every time.
    context_.reset(jsc_context_new());
    // What the page would see: the arguments of its emit function, and whether anything
    // else ran (alert, or any other global the script might reach for).
    run(R"(
      globalThis.window = globalThis;
      globalThis.received = [];
      globalThis.ran = false;
      globalThis.alert = () => { globalThis.ran = true; };
      Object.defineProperty(window, "__mirelEmit", {
        value: (event, payloadText) => {
          received.push({ event, payload: JSON.parse(payloadText) });
        },
      });
      undefined;
    )");
  }

  /// The JSON text of the script's value ("" for undefined), or the exception it threw.
  std::string run(const std::string& script) {
    // Length -1 makes the engine read the script up to its terminating null.
    JSCValue* value = jsc_context_evaluate(context_.get(), script.c_str(), -1);
    std::string out;
    if (!jsc_value_is_undefined(value)) {
      // An indent of 0 gives compact JSON, so comparisons with texts like "false" match exactly.
      char* json_text = jsc_value_to_json(value, 0);
      out = json_text != nullptr ? json_text : "";
      g_free(json_text);
    }
    g_object_unref(value);
    // An exception replaces any value in the result, so a caller comparing against "" also learns
    // that nothing threw.
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      out = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_.get());
    }
    return out;
  }

  /// Emits and returns what arrived: [{event, payload}] as JSON, and whether script ran.
  json deliver(std::string_view event, std::string_view payload) {
    auto script = emit_script(event, payload);
    EXPECT_TRUE(script.has_value()) << script.error();
    // The emit script must leave no value and throw nothing. The check of ran then shows that
    // alert was never called.
    EXPECT_EQ(run(*script), "") << *script;  // no exception, no value
    EXPECT_EQ(run("ran"), "false") << *script;
    return json::parse(run("received"));
  }

  std::unique_ptr<JSCContext, ContextUnref> context_;
};

// The strings try to break out through quotes, template literals and a closing script tag. The
// payload must arrive equal to the snapshot, with ran still false.
TEST_F(EmitScript, HostileTitleArrivesUnchangedAndNothingRuns) {
  const json snapshot = {{"repos",
                          {{{"repo", "o/r"},
                            {"title", "\"); alert(1); //</script>"},
                            {"more", "'); alert(2); //"},
                            {"back", "`${alert(3)}`\\"}}}}};
  const json got = deliver("mirel:snapshot", snapshot.dump());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["event"], "mirel:snapshot");
  EXPECT_EQ(got[0]["payload"], snapshot);
}

TEST_F(EmitScript, LineAndParagraphSeparatorsInStrings) {
  // Dumping with ensure_ascii false keeps U+2028 and U+2029 raw in the payload text. They end a
  // string literal in JavaScript before ES2019, so the script may hold them only as escapes.
  const std::string title = "a\u2028b\u2029c\nd";
  const json payload = {{"title", title}};
  const json got = deliver("mirel:snapshot", payload.dump(-1, ' ', false));
  EXPECT_EQ(got[0]["payload"]["title"], title);
  // The script text itself holds them only as escapes.
  const std::string script = emit_script("e", payload.dump()).value();
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
}

TEST_F(EmitScript, EveryKindOfJsonValueArrives) {
  // __proto__ must arrive as an ordinary key of the payload, and spaces around a value are
  // allowed.
  for (const char* payload : {"true", "false", "null", "0", "-1.5e3", "\"text\"", "[]", "{}",
                              "{\"__proto__\":{\"x\":1}}", " [1, {\"a\": [null]}] "}) {
    SCOPED_TRACE(payload);
    run("received.length = 0");
    const json got = deliver("mirel:focus", payload);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["payload"], json::parse(payload));
  }
}

TEST_F(EmitScript, EventNameCannotBreakOut) {
  // The event name holds a quote and a call; it must arrive as the same text.
  const json got = deliver("mirel:x\"); alert(1); (\"", "1");
  EXPECT_EQ(got[0]["event"], "mirel:x\"); alert(1); (\"");
}

// Each of these is refused with one fixed message. They cover no value, several values, a trailing
// comma, JavaScript-only values, single quotes, and a string holding a byte that is not valid
// UTF-8.
TEST(EmitScriptRefusal, AnythingButOneJsonValue) {
  for (const char* payload : {"", "   ", "1 2", "{} {}", "alert(1)", "{\"a\":1}); alert(1); ({",
                              "undefined", "NaN", "'text'", "[1,]", "{\"a\":1,}", "\"\xff\""}) {
    SCOPED_TRACE(payload);
    auto script = emit_script("mirel:snapshot", payload);
    ASSERT_FALSE(script.has_value());
    EXPECT_EQ(script.error(), "the payload of mirel:snapshot is not one JSON value");
  }
}

// ---------------------------------------------------------------------------
// Large payloads in pieces, gathered by the page's real bridge

class EmitPieces : public EmitScript {
 protected:
  // Replaces the parent's set-up. Instead of a direct __mirelEmit, it loads bridge.js with just
  // enough of window, document and the message handler for the script to run. postMessage resolves
  // to the global answer, which ReplyPieces sets before each invoke.
  void SetUp() override {
    context_.reset(jsc_context_new());
    run(R"(
      globalThis.window = globalThis;
      globalThis.document = { addEventListener() {} };
      globalThis.answer = "null";
      window.webkit = { messageHandlers: { mirelNative: { postMessage: () => Promise.resolve(answer) } } };
      undefined;
    )");
    auto bridge = built_in_file("bridge.js");
    ASSERT_TRUE(bridge.has_value()) << bridge.error();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bridge->get(), &size));
    // Loading the bridge must throw nothing and leave no value, or every later test here would see
    // a half-loaded bridge.
    ASSERT_EQ(run(std::string(data, size)), "");
    run(R"(
      globalThis.received = [];
      for (const event of ["big", "other"]) {
        mirelNative.listen(event, (payload) => received.push({ event, payload }));
      }
      undefined;
    )");
  }

  /// Runs the scripts in order and returns what the listeners received.
  json run_all(const std::vector<std::string>& scripts) {
    // On failure, only the first 80 characters of a long piece script are printed.
    for (const std::string& script : scripts) EXPECT_EQ(run(script), "") << script.substr(0, 80);
    return json::parse(run("received"));
  }
};

// The text is dumped without ASCII escaping so that multi-byte characters reach the cutter. Piece
// sizes 4, 5 and 7 land on different offsets inside those characters.
TEST_F(EmitPieces, ALargePayloadArrivesWholeOnceItsLastPieceIsIn) {
  // Two- to four-byte characters land on every piece boundary; separators must stay escaped.
  json payload = json::array();
  for (int i = 0; i < 200; ++i) payload.push_back({{"title", "é€😀\u2028" + std::to_string(i)}});
  const std::string text = payload.dump(-1, ' ', false);
  for (const std::size_t piece :
       {std::size_t{4}, std::size_t{5}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    run("received.length = 0");
    const auto scripts = emit_scripts("big", text, piece);
    ASSERT_TRUE(scripts.has_value()) << scripts.error();
    // This count holds only if no piece carries more than the given number of bytes of payload
    // text.
    EXPECT_GE(scripts->size(), text.size() / piece);
    for (const std::string& script : *scripts) {
      EXPECT_EQ(script.find("\u2028"), std::string::npos);
      // EF BF BD is the UTF-8 replacement character, which would appear if a character were split
      // and then decoded.
      EXPECT_EQ(script.find("\xef\xbf\xbd"), std::string::npos);  // no character was cut
    }
    std::vector<std::string> all_but_last(scripts->begin(), scripts->end() - 1);
    // Nothing may be delivered until the last piece is in.
    EXPECT_EQ(run_all(all_but_last), json::array());
    const json got = run_all({scripts->back()});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["payload"], payload);
  }
}

// A payload of exactly the piece size, five bytes here, still goes out as one plain emit_script.
TEST_F(EmitPieces, ASmallPayloadIsOneOrdinaryScript) {
  const auto scripts = emit_scripts("big", "[1,2]", 5);
  ASSERT_TRUE(scripts.has_value());
  EXPECT_EQ(*scripts, std::vector<std::string>{emit_script("big", "[1,2]").value()});
  EXPECT_EQ(run_all(*scripts), json::parse(R"([{"event":"big","payload":[1,2]}])"));
}

// The pieces of two events alternate. other has fewer pieces, so it completes first, and the
// expected order relies on that.
TEST_F(EmitPieces, PiecesOfTwoEventsDoNotMix) {
  const auto big = emit_scripts("big", R"(["aaaaaaaa","bbbbbbbb"])", 8).value();
  const auto other = emit_scripts("other", R"({"k":"cccccccc"})", 8).value();
  ASSERT_GE(big.size(), 3u);
  ASSERT_GE(other.size(), 2u);
  std::vector<std::string> mixed;
  for (std::size_t i = 0; i < std::max(big.size(), other.size()); ++i) {
    if (i < big.size()) mixed.push_back(big[i]);
    if (i < other.size()) mixed.push_back(other[i]);
  }
  const json got = run_all(mixed);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got, json::parse(R"([{"event":"other","payload":{"k":"cccccccc"}},
                                 {"event":"big","payload":["aaaaaaaa","bbbbbbbb"]}])"));
}

// Without piece 0, the later pieces deliver nothing. When a middle piece is skipped, what was
// gathered is dropped and the second payload arrives whole.
TEST_F(EmitPieces, AMissingPieceDropsWhatWasGatheredAndTheNextPayloadArrives) {
  const auto first = emit_scripts("big", R"(["aaaaaaaa","bbbbbbbb"])", 8).value();
  const auto second = emit_scripts("big", R"(["cccccccc","dddddddd"])", 8).value();
  ASSERT_GE(first.size(), 3u);
  // The page reloaded after the first piece: it sees the later pieces without the first.
  EXPECT_EQ(run_all({first[1], first[2]}), json::array());
  // Or a piece went missing halfway; the next payload starts afresh.
  std::vector<std::string> scripts{first[0], first[2]};
  scripts.insert(scripts.end(), second.begin(), second.end());
  const json got = run_all(scripts);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["payload"], json::parse(R"(["cccccccc","dddddddd"])"));
}

// ---------------------------------------------------------------------------
// Long command replies in pieces, gathered by the page's real bridge

class ReplyPieces : public EmitPieces {
 protected:
  /// The scripts that carry `text` under `id`, cut as the web page cuts a long reply.
  static std::vector<std::string> piece_scripts(std::uint64_t id, std::string_view text,
                                                std::size_t piece_bytes) {
    // Cuts the text with piece_end as the page does, numbering the pieces by their position. Each
    // end must move past start, or this loop would never advance.
    std::vector<std::string> scripts;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = piece_end(text, start, piece_bytes);
      EXPECT_GT(end, start);
      scripts.push_back(reply_piece_script(id, scripts.size(), text.substr(start, end - start)));
      start = end;
    }
    return scripts;
  }

  /// Starts a command whose answer is the number `id`; `settled(slot)` then holds its value
  /// or its rejection.
  void invoke_answered_by(std::uint64_t id, const std::string& slot) {
    // As the tests show, the bridge looks up a numeric answer among the replies gathered under
    // that id. A quoted text answer is parsed as the reply itself.
    invoke_answered_with(std::to_string(id), slot);
  }
  /// The same with the answer given as a script expression.
  void invoke_answered_with(const std::string& answer, const std::string& slot) {
    EXPECT_EQ(run("answer = " + answer +
                  "; mirelNative.invoke('get_snapshot').then("
                  "(value) => { globalThis['" +
                  slot +
                  "'] = { value }; }, "
                  "(error) => { globalThis['" +
                  slot + "'] = { error }; }); undefined"),
              "");
  }
  // Reads back whatever the invoke stored in the slot, as {value} or {error}.
  json settled(const std::string& slot) { return json::parse(run("globalThis['" + slot + "']")); }
};

TEST_F(ReplyPieces, ALongReplyArrivesWholeFromItsPiecesInOrder) {
  // Two- to four-byte characters land on every piece boundary; separators must stay escaped.
  json payload = json::array();
  for (int i = 0; i < 200; ++i) payload.push_back({{"title", "é€😀\u2028" + std::to_string(i)}});
  const std::string text = payload.dump(-1, ' ', false);
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE(piece);
    // Using the piece size as the id gives each round its own id.
    const auto scripts = piece_scripts(piece, text, piece);
    // The count uses at least 4 bytes per piece because a piece cannot cut a four-byte character.
    // With piece sizes below 4, a piece may carry more bytes than asked.
    EXPECT_GE(scripts.size(), text.size() / std::max(piece, std::size_t{4}));
    for (const std::string& script : scripts) {
      EXPECT_EQ(script.find("\u2028"), std::string::npos);
      EXPECT_EQ(script.find("\xef\xbf\xbd"), std::string::npos);  // no character was cut
      EXPECT_EQ(run(script), "");
    }
    invoke_answered_by(piece, "got");
    EXPECT_EQ(settled("got"), json({{"value", payload}}));
  }
}

// Both replies are gathered with their pieces interleaved. Each id's reply is handed out once, so
// taking id 1 a second time fails with the lost-reply text.
TEST_F(ReplyPieces, PiecesOfTwoRepliesDoNotMixAndEachIsTakenOnce) {
  const auto first = piece_scripts(1, R"(["aaaaaaaa","bbbbbbbb"])", 8);
  const auto second = piece_scripts(2, R"({"k":"cccccccc"})", 8);
  ASSERT_GE(first.size(), 3u);
  ASSERT_GE(second.size(), 2u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(run(first[i]), "");
    if (i < second.size()) {
      EXPECT_EQ(run(second[i]), "");
    }
  }
  invoke_answered_by(2, "second");
  invoke_answered_by(1, "first");
  invoke_answered_by(1, "again");
  EXPECT_EQ(settled("first"), json({{"value", {"aaaaaaaa", "bbbbbbbb"}}}));
  EXPECT_EQ(settled("second"), json({{"value", {{"k", "cccccccc"}}}}));
  EXPECT_EQ(settled("again"), json({{"error", "the reply was lost on its way to the page"}}));
}

TEST_F(ReplyPieces, APieceOutOfTurnFailsTheReplyWithATextAndTheNextArrives) {
  const auto scripts = piece_scripts(7, R"(["aaaaaaaa","bbbbbbbb"])", 8);
  ASSERT_GE(scripts.size(), 3u);
  // A piece went missing halfway.
  EXPECT_EQ(run(scripts[0]), "");
  EXPECT_EQ(run(scripts[2]), "");
  invoke_answered_by(7, "missing");
  EXPECT_EQ(settled("missing"), json({{"error", "the reply was lost on its way to the page"}}));
  // The page reloaded after the first piece: it sees the later ones without it.
  EXPECT_EQ(run(scripts[1]), "");
  EXPECT_EQ(run(scripts[2]), "");
  invoke_answered_by(7, "reloaded");
  EXPECT_EQ(settled("reloaded"), json({{"error", "the reply was lost on its way to the page"}}));
  // All pieces in order after the failures: gathering restarts at piece 0, and the reply arrives
  // whole.
  for (const std::string& script : scripts) EXPECT_EQ(run(script), "");
  invoke_answered_by(7, "whole");
  EXPECT_EQ(settled("whole"), json({{"value", {"aaaaaaaa", "bbbbbbbb"}}}));
  // An ordinary reply is still read as it is.
  invoke_answered_with("'[7]'", "plain");
  EXPECT_EQ(settled("plain"), json({{"value", {7}}}));
}

// Cutting a payload into pieces does not skip the check that it is exactly one JSON value.
TEST(EmitPiecesRefusal, APayloadInPiecesMustStillBeOneJsonValue) {
  for (const char* payload : {"[1,2,3,4,5,6,7,8,9] [1]", "{\"a\":1}); alert(1); ({"}) {
    SCOPED_TRACE(payload);
    auto scripts = emit_scripts("mirel:snapshot", payload, 4);
    ASSERT_FALSE(scripts.has_value());
    EXPECT_EQ(scripts.error(), "the payload of mirel:snapshot is not one JSON value");
  }
}

}  // namespace
}  // namespace mirel::app::gtk
