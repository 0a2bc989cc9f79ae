#include "mirel/unicode.h"

#include <gtest/gtest.h>

namespace mirel {
namespace {

TEST(Unicode, TrimsUnicodeWhiteSpaceButNotOtherCharacters) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  owner/name \t\n", "owner/name"},
      {"\u00A0\u3000x\u2028\u205F", "x"},
      {"\u0085a b\u202F", "a b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {" \t ", ""},
      {"", ""},
      // ASCII at the end, with wider white space or a broken sequence before it.
      {"x \u00A0\t", "x"},
      {"x\u3000 ", "x"},
      {"a\xE2 ", "a\xE2"},
      {"\x0Bx\x0D", "x"},
      {"x\x1C", "x\x1C"},  // information separators are not White_Space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
  }
  EXPECT_EQ(trim_leading_white_space("  add   "), "add   ");
}

TEST(Unicode, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy("ok\xFFok"), "ok\uFFFDok");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\uFFFD");
  EXPECT_EQ(utf8_lossy("t\u00F6ken"), "t\u00F6ken");
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_TRUE(is_valid_utf8("\u2014"));
  EXPECT_EQ(utf8_length("a\u2014\U0001F44D"), 3u);
}

}  // namespace
}  // namespace mirel
