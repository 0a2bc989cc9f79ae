/*
 * Checks the JSON output helpers: format_json_float's shortest text that still keeps a point or an
 * exponent and reads back exactly, append_json_string's escaping, and JsonWriter, which builds a
 * document from begin, key, value and end calls and hands it over with take. write_sample drives
 * the compact and indented styles through one call sequence, so their expected texts differ only
 * in whitespace.
 */
#include "mirel/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace mirel {
namespace {

TEST(FormatJsonFloat, ShortestFormWithPointOrExponent) {
  struct Case {
    double value;
    std::string text;
  };
  // The cases mark where the exponent starts: 1e16 takes one but 9999999999999998.0 does not, and
  // 1e-5 stays decimal while 9.99e-6 does not; whole numbers get ".0" and -0.0 keeps its sign.
  const std::vector<Case> cases{
      {55.0, "55.0"},
      {40.0, "40.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.96, "0.96"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {9.99e-6, "9.99e-6"},
      {1.2345e-5, "0.000012345"},
      {123456789012345.0, "123456789012345.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e100, "1e100"},
      {-1.25e-300, "-1.25e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {100.5, "100.5"},
      {1.0, "1.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
  }
}

TEST(FormatJsonFloat, ReadsBackToTheSameValue) {
  // Each step of this linear congruential sequence gives a new 64-bit pattern, copied bit for bit
  // into a double, so the values spread over signs, exponents and subnormals; NaN and infinity
  // patterns are skipped.
  std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 2000; ++i) {
    bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
    double d = 0;
    static_assert(sizeof d == sizeof bits);
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) {
      continue;
    }
    const std::string text = format_json_float(d);
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc{}) << text;
    // from_chars must use up the whole text, so trailing characters fail here even when the
    // leading part reads back.
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    EXPECT_EQ(back, d) << text;
  }
}

TEST(AppendJsonString, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string input;
    std::string json;
  };
  const std::vector<Case> cases{
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"\x7f", "\"\x7f\""},
      {"</script> & é ✓ 😀", "\"</script> & é ✓ 😀\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
      // Invalid UTF-8 must not reach the file: it would make the document unreadable.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const auto& c : cases) {
    // out starts with "x" to show append_json_string adds to the string rather than replacing it.
    std::string out = "x";
    append_json_string(out, c.input);
    EXPECT_EQ(out, "x" + c.json) << c.json;
  }
}

void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("a");
  w.value(std::uint64_t{1});
  w.key("b");
  w.begin_array();
  w.value(true);
  w.null();
  w.value(std::int64_t{-7});
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("c");
  w.begin_object();
  w.key("d");
  w.value("x");
  w.end_object();
  w.key("e");
  w.begin_array();
  w.end_array();
  w.end_object();
}

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  JsonWriter w;
  write_sample(w);
  EXPECT_EQ(w.take(), R"({"a":1,"b":[true,null,-7,{},[]],"c":{"d":"x"},"e":[]})");
}

TEST(JsonWriter, IndentedPutsEveryElementOnItsOwnLine) {
  JsonWriter w(JsonWriter::Style::Indented);
  write_sample(w);
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    null,\n"
            "    -7,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": \"x\"\n"
            "  },\n"
            "  \"e\": []\n"
            "}");
}

// NaN and both infinities become null, a Time becomes quoted UTC text with milliseconds, and an
// empty optional becomes null while a filled one writes its value.
TEST(JsonWriter, ValueForms) {
  JsonWriter w;
  w.begin_array();
  w.value(55.0);
  w.value(std::nan(""));
  w.value(std::numeric_limits<double>::infinity());
  w.value(-std::numeric_limits<double>::infinity());
  w.value(std::numeric_limits<std::uint64_t>::max());
  w.value(std::numeric_limits<std::int64_t>::min());
  w.value(Time{std::chrono::milliseconds{1714564800250}});
  w.value(std::optional<Time>{});
  w.value(std::optional<std::string>{"s"});
  w.value(false);
  w.end_array();
  EXPECT_EQ(w.take(), R"([55.0,null,null,null,18446744073709551615,-9223372036854775808,)"
                      R"("2024-05-01T12:00:00.250Z",null,"s",false])");
}

TEST(JsonWriter, TakeLeavesTheWriterEmptyForTheNextDocument) {
  JsonWriter w;
  w.begin_array();
  w.value(true);
  w.end_array();
  EXPECT_EQ(w.take(), "[true]");
  w.begin_array();
  w.value(false);
  w.end_array();
  EXPECT_EQ(w.take(), "[false]");
}

TEST(WriteRateLimitRemaining, NumberOrNull) {
  JsonWriter w;
  w.begin_object();
  // write_rate_limit_remaining writes its own "rate_limit_remaining" key, so it is called inside
  // an open object without a key call.
  write_rate_limit_remaining(w, 4999);
  w.key("x");
  w.begin_object();
  write_rate_limit_remaining(w, std::nullopt);
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.take(), R"({"rate_limit_remaining":4999,"x":{"rate_limit_remaining":null}})");
}

}  // namespace
}  // namespace mirel
