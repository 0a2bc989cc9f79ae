/*
 * Tests the strict JSON reader: `parse`, which builds a Value tree with places, and the typed
 * readers on top of it. `parse` keeps object members in order, repeats included, and records each
 * value's line and column. It also bounds nesting and rejects trailing bytes, including a NUL.
 * `read_u64`, `read_i64` and `read_f64` accept only numbers in range and report type and value.
 * `read_record` maps an object by name or an array by position onto a `RecordShape`.
 */
#include "mirel/json_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mirel/json_writer.h"

namespace mirel::json {
namespace {

using Kind = Value::Kind;

TEST(JsonParse, KeepsMembersInOrderWithRepeatsAndPlaces) {
  // A repeated key is not an error at this level; both "b" members are kept.
  const auto doc = parse("{\"b\": 1,\n  \"a\": [true, -2, 2.5e0],\n  \"b\": \"x\"}");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->kind, Kind::Object);
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[0].key, "b");
  EXPECT_EQ(doc->members[1].key, "a");
  EXPECT_EQ(doc->members[2].key, "b");
  EXPECT_EQ(doc->members[2].value.text, "x");

  // Places are the last byte of a key or a scalar; numbers end before the lookahead byte.
  EXPECT_EQ(doc->members[0].key_at.line, 1u);
  // Column 4 is the closing quote of "b", and the value 1 sits at column 7.
  EXPECT_EQ(doc->members[0].key_at.column, 4u);
  EXPECT_EQ(doc->members[0].value.at.column, 7u);
  const Value& array = doc->members[1].value;
  EXPECT_EQ(array.at.line, 2u);
  // An array's `at` is its opening bracket (column 8) and its `end` is its closing bracket (column
  // 24). Inside it, "-2" ends at column 16 and "2.5e0" at column 23.
  EXPECT_EQ(array.at.column, 8u);
  EXPECT_EQ(array.end.column, 24u);
  ASSERT_EQ(array.elements.size(), 3u);
  EXPECT_EQ(array.elements[0].kind, Kind::Bool);
  EXPECT_EQ(array.elements[1].kind, Kind::Signed);
  EXPECT_EQ(array.elements[1].signed_number, -2);
  EXPECT_EQ(array.elements[1].at.column, 16u);
  EXPECT_EQ(array.elements[2].kind, Kind::Float);
  EXPECT_EQ(array.elements[2].float_number, 2.5);
  EXPECT_EQ(array.elements[2].at.column, 23u);
  EXPECT_EQ(doc->members[2].value.at.line, 3u);
  // The object's end is its closing brace, at column 11 of the third line.
  EXPECT_EQ(doc->end.column, 11u);
}

TEST(JsonParse, BoundsNesting) {
  // 128 levels of nesting are accepted.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
  const auto deep = parse(std::string(100'000, '[') + std::string(100'000, ']'));
  ASSERT_FALSE(deep.has_value());
  // The 129th '[' is the one that exceeds the limit.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, SyntaxErrorsKeepOnlyTheReasonAndThePlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // In "{} x" the stray byte is at column 4. The byte order mark is rejected at column 1. In the
  // NUL cases, the place is the NUL byte itself: column 8 after the seven-byte object, or column 1
  // of the second line.
  const std::vector<Case> cases{
      {"{} x",
       "syntax error while parsing value - invalid literal; expected end of input at line "
       "1 column 4"},
      {"tru", "syntax error while parsing value - invalid literal at line 1 column 3"},
      {"\"\xff\"",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at "
       "line 1 column 2"},
      {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
      {"\xEF\xBB\xBF{}",
       "syntax error while parsing value - unexpected byte order mark at line 1 column 1"},
      // A NUL byte once passed for the end of the text and hid what followed it.
      {std::string("{\"a\":1}\0garbage", 15),
       "syntax error while parsing value - invalid literal; expected end of input at line "
       "1 column 8"},
      {std::string("7\0", 2),
       "syntax error while parsing value - invalid literal; expected end of input at line "
       "1 column 2"},
      {std::string("[] \n\0", 5),
       "syntax error while parsing value - invalid literal; expected end of input at line "
       "2 column 1"},
      {std::string("[1,\0 2]", 7),
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto doc = parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error(), c.error);
  }
}

TEST(JsonReadNumbers, IntegersInRangeOnlyFloatsFromAnyNumber) {
  struct Case {
    std::string text;
    std::string u64;  // value or error
    std::string i64;
    std::string f64;
  };
  // u64 covers 0 to 2^64-1 and rejects the i64 minimum. i64 rejects the u64 maximum. Neither
  // integer reader accepts 7.0, while f64 takes any number and reads -0 as 0.0. Errors name the
  // kind, the value where there is one, and the place.
  const std::vector<Case> cases{
      {"0", "0", "0", "0.0"},
      {"-0", "0", "0", "0.0"},
      {"18446744073709551615", "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20",
       "1.8446744073709552e19"},
      {"-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64 at "
       "line 1 column 20",
       "-9223372036854775808", "-9.223372036854776e18"},
      {"7", "7", "7", "7.0"},
      {"7.0", "invalid type: floating point `7.0`, expected u64 at line 1 column 3",
       "invalid type: floating point `7.0`, expected i64 at line 1 column 3", "7.0"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4",
       "invalid type: boolean `true`, expected i64 at line 1 column 4",
       "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {"{}", "invalid type: map, expected u64 at line 1 column 1",
       "invalid type: map, expected i64 at line 1 column 1",
       "invalid type: map, expected f64 at line 1 column 1"},
  };
  // Doubles are formatted through `format_json_float`, so expected values read like "7.0".
  // Integers go through `to_string`.
  const auto show = [](const auto& read) -> std::string {
    if (!read) return read.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(*read)>, double>) {
      return format_json_float(*read);
    } else {
      return std::to_string(*read);
    }
  };
  for (const auto& c : cases) {
    const auto doc = parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    EXPECT_EQ(show(read_u64(*doc)), c.u64) << c.text;
    EXPECT_EQ(show(read_i64(*doc)), c.i64) << c.text;
    EXPECT_EQ(show(read_f64(*doc)), c.f64) << c.text;
  }
}

// Only "left" is required. The shape's 2 is the fewest array elements accepted: two and three
// elements read, while one and four fail.
constexpr std::array<Field, 3> kPairFields{{{"left", true}, {"right"}, {"note"}}};
constexpr RecordShape kPair{"struct Pair", kPairFields, 2};

// Unset slots keep "-", so each test shows which field indexes the callback filled. The first
// failing field's error ends the read.
Result<std::vector<std::string>, std::string> read_pair(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return fail(doc.error());
  std::vector<std::string> got(3, "-");
  auto done =
      read_record(*doc, kPair, [&](std::size_t i, const Value& v) -> Result<void, std::string> {
        auto s = read_string(v);
        if (!s) return fail(s.error());
        got[i] = *s;
        return {};
      });
  if (!done) return fail(done.error());
  return got;
}

TEST(JsonReadRecord, ObjectOrArrayWithTheRecordRules) {
  using Strings = std::vector<std::string>;
  // By name, members may come in any order. Unknown members are skipped even when repeated, while
  // a repeated known field is an error.
  EXPECT_EQ(read_pair(R"({"note":"n","left":"l","extra":{"left":1},"extra":2})"),
            (Strings{"l", "-", "n"}));
  // By position, element i fills field i, and trailing optional fields may be left out.
  EXPECT_EQ(read_pair(R"(["l","r"])"), (Strings{"l", "r", "-"}));
  EXPECT_EQ(read_pair(R"(["l","r","n"])"), (Strings{"l", "r", "n"}));

  struct Case {
    std::string text;
    std::string error;
  };
  // A type error in the first element is reported before the array's bad length is checked.
  const std::vector<Case> cases{
      {R"({"right":"r"})", "missing field `left` at line 1 column 13"},
      {R"({"left":"a","left":"b"})", "duplicate field `left` at line 1 column 18"},
      {R"(["l"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
      {R"(["l","r","n","x"])",
       "invalid length 4, expected struct Pair with 3 elements at line 1 column 17"},
      {R"([1,"r","n","x"])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(null)", "invalid type: null, expected struct Pair at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto got = read_pair(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace mirel::json
