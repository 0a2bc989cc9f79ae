/*
 * Checks slug comparison and hashing that fold only ASCII letters, and SlugTable, which numbers
 * each new slug from 0 in insertion order and, for a slug equal to one it holds, returns that
 * number with added false.
 */
#include "mirel/slug_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel {
namespace {

TEST(SlugEquality, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(slug_equal_ignoring_ascii_case("Owner/Name-1", "oWNER/nAME-1"));
  EXPECT_FALSE(slug_equal_ignoring_ascii_case("a/b", "a/bc"));
  EXPECT_FALSE(slug_equal_ignoring_ascii_case("a/\xC3\x89", "a/\xC3\xA9"));  // É and é
  // '[' and '{' differ only in the bit that separates upper and lower case letters, yet are not
  // letters and so must stay different; '@' and '`' likewise.
  EXPECT_FALSE(slug_equal_ignoring_ascii_case("a/[", "a/{"));  // differ by the case bit
  EXPECT_FALSE(slug_equal_ignoring_ascii_case("a/@", "a/`"));
}

TEST(SlugHash, EqualSlugsHashAlike) {
  EXPECT_EQ(slug_hash_ignoring_ascii_case("Owner/Name-1"),
            slug_hash_ignoring_ascii_case("oWNER/nAME-1"));
  EXPECT_EQ(slug_hash_ignoring_ascii_case("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            slug_hash_ignoring_ascii_case("abcdefghijklmnopqrstuvwxyz"));
}

TEST(SlugTable, NumbersSlugsInOrderAndFindsThemIgnoringCase) {
  SlugTable table;
  struct Step {
    std::string_view slug;
    std::size_t number;
    bool added;
  };
  // The empty slug is a slug like any other and takes the next number, 4.
  const Step steps[] = {
      {"Owner/Name", 0, true},  {"x/y", 1, true}, {"owner/name", 0, false},
      {"OWNER/NAME", 0, false}, {"a/[", 2, true}, {"a/{", 3, true},
      {"X/Y", 1, false},        {"", 4, true},    {"", 4, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(table.insert(step.slug), std::make_pair(step.number, step.added)) << step.slug;
  }
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(table.find("owner/NAME"), 0u);
  EXPECT_EQ(table.find("a/{"), 3u);
  EXPECT_EQ(table.find("a/b"), std::nullopt);
  EXPECT_EQ(table.find("x/"), std::nullopt);
}

TEST(SlugTable, KeepsEverySlugWhileItGrowsFromEmpty) {
  // Far more slugs than the table starts with, each added twice in other cases.
  std::vector<std::string> slugs;
  // 20000 slugs force the table to grow many times; each upper-cased copy must still find the
  // number its slug got, whatever the growth moved.
  for (int i = 0; i < 20000; ++i) slugs.push_back("org/repo-" + std::to_string(i));
  std::vector<std::string> shouted;
  for (const auto& slug : slugs) {
    std::string upper = slug;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    shouted.push_back(upper);
  }
  SlugTable table;
  for (std::size_t i = 0; i < slugs.size(); ++i) {
    // prefetch before insert must not change what insert returns.
    table.prefetch(slugs[i]);
    ASSERT_EQ(table.insert(slugs[i]), std::make_pair(i, true));
  }
  for (std::size_t i = 0; i < shouted.size(); ++i) {
    ASSERT_EQ(table.insert(shouted[i]), std::make_pair(i, false));
    ASSERT_EQ(table.find(shouted[i]), i);
  }
  EXPECT_EQ(table.size(), slugs.size());
  EXPECT_EQ(table.find("org/repo-20000"), std::nullopt);
}

}  // namespace
}  // namespace mirel
