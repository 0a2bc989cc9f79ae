/*
 * Tests the escaping of control characters with a table of parameterised cases, then checks the
 * byte-bounded variant, the control-character test and the check for text that cannot pass as one
 * word. Each parameterised case is known by its name field, which both PrintTo and the test-name
 * generator use. Besides matching the expected text, the first test scans the output for any C0
 * byte or DEL left behind.
 */
#include "mirel/text_escape.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace mirel {
namespace {

using namespace std::string_literals;

// One table row: a name that also serves as the test name, the input bytes and the exact expected
// output.
struct EscapeCase {
  std::string name;
  std::string text;
  std::string escaped;
};

// Prints only the case name, so messages and test listings show no raw control bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class EscapeControlCharacters : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlCharacters, ShowsEveryControlCharacterAndKeepsTheRest) {
  const std::string escaped = escape_control_characters(GetParam().text);
  EXPECT_EQ(escaped, GetParam().escaped);
  for (const char byte : escaped) {
    const auto b = static_cast<unsigned char>(byte);
    // This scan looks at single bytes, so C1 controls pass it: in UTF-8 they are two bytes, each
    // at or above 0x80. The equality check above is what covers their escaping.
    EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "control byte " << static_cast<int>(b) << " left in";
  }
}

// The last argument turns each case's name into its test name, so the names must be distinct and
// valid identifiers. The NUL case uses an s literal so the zero byte stays inside the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlCharacters,
    ::testing::Values(EscapeCase{"plain_text_stays", "https://github.com/octo/demo",
                                 "https://github.com/octo/demo"},
                      EscapeCase{"spaces_stay", "a b\u00A0c", "a b\u00A0c"},
                      EscapeCase{"letters_of_any_script_stay",
                                 "\u00e9t\u00e9 \u65e5\u672c \U0001F600",
                                 "\u00e9t\u00e9 \u65e5\u672c \U0001F600"},
                      EscapeCase{"line_breaks", "one\ntwo\r\nthree", "one\\ntwo\\r\\nthree"},
                      EscapeCase{"tab", "a\tb", "a\\tb"},
                      EscapeCase{"backslash_is_doubled", "C:\\n", "C:\\\\n"},
                      EscapeCase{"nul_does_not_cut", "a\0b"s, "a\\x00b"},
                      EscapeCase{"terminal_escape", "\x1b[2J", "\\x1b[2J"},
                      EscapeCase{"delete", "a\x7f", "a\\x7f"},
                      EscapeCase{"c1_controls", "\u0085next\u009b", "\\u{85}next\\u{9b}"},
                      EscapeCase{"bytes_that_are_not_utf8", "a\xff\xc3", "a\\xff\\xc3"},
                      EscapeCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(EscapeControlCharacters, BoundedTextStopsBetweenCharactersAndEscapes) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string kept;
    bool complete;
  };
  // An escape or a multi-byte character that would pass the byte budget is left out whole.
  // complete is true only when all input was kept. For example, "\x01" with 3 bytes keeps nothing,
  // because its escape needs four.
  const Case cases[] = {
      {"abc", 3, "abc", true},      {"abcd", 3, "abc", false},
      {"ab\n", 3, "ab", false},      // "\n" takes two bytes: left out whole
      {"a\u00e9", 2, "a", false},    // é takes two bytes
      {"\x01z", 4, "\\x01", false},  // the escape fits, the next letter does not
      {"\x01", 3, "", false},       {"", 0, "", true},
  };
  for (const auto& c : cases) {
    const EscapedText escaped = escape_control_characters(c.text, c.max_bytes);
    EXPECT_EQ(escaped.text, c.kept) << c.text;
    EXPECT_EQ(escaped.complete, c.complete) << c.text;
  }
}

TEST(IsControlCharacter, CoversC0DeleteAndC1Only) {
  // NUL and 0x1f bound C0, 0x7f is DEL, and 0x80 and 0x9f bound C1.
  for (const char32_t c : {U'\0', U'\n', U'\x1f', U'\x7f', U'\x80', U'\x9f'}) {
    EXPECT_TRUE(is_control_character(c)) << static_cast<unsigned>(c);
  }
  // Space, tilde and no-break space sit just outside those ranges.
  for (const char32_t c : {U' ', U'~', U'\xa0', U'\u2028', U'\U0001F600'}) {
    EXPECT_FALSE(is_control_character(c)) << static_cast<unsigned>(c);
  }
}

TEST(HasControlOrWhiteSpace, AnythingThatCannotPassAsOneWord) {
  // Unicode white space, such as no-break space, U+2028 and U+3000, counts, and so do bytes that
  // are not UTF-8. An empty string does not.
  const std::pair<std::string, bool> cases[] = {
      {"https://github.com/octo/demo?q=a%20b#L7", false},
      {"\u00e9\U0001F600", false},
      {"", false},
      {"a b", true},
      {"a\tb", true},
      {"a\nb", true},
      {"a\0b"s, true},
      {"a\x7f", true},
      {"a\u0085", true},
      {"a\u00a0", true},
      {"a\u2028", true},
      {"a\u3000", true},
      {"a\xff", true},
  };
  for (const auto& [text, expected] : cases) {
    // The text is escaped in the failure message so that its control bytes cannot garble the
    // output.
    EXPECT_EQ(has_control_or_white_space(text), expected) << escape_control_characters(text);
  }
}

}  // namespace
}  // namespace mirel
