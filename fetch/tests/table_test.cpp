/*
 * Checks the fixed-width text table of repository statistics, character by character. It covers
 * the header, one row per repository, the urgent-issue lines under a row, and the lines for
 * repositories that could not be read. Each row test builds its statistics from sample_stats or an
 * empty RepoStats and compares the result with exact expected text. Several tests reuse a normal
 * row's tail after the name column to show that the later columns are unchanged.
 */
#include "mirel/fetch/table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "mirel/unicode.h"

namespace mirel {
namespace {

// The spaces that separate columns in a row of default-width values.
std::string spaces(std::size_t n) { return std::string(n, ' '); }

// The "4h" window fills c4h, p4h, m4h and i4h from its first four values (2, 1, 1, 4). The "all"
// window fills commits, prs, issues and ppl from its first, second, fourth and fifth values (1234,
// 9, 78, 31), so its third value, 56, appears nowhere in the row.
RepoStats sample_stats() {
  RepoStats stats;
  stats.open_prs = 3;
  stats.open_issues = 41;
  stats.recent["4h"] = Activity{2, 1, 1, 4, 2};
  stats.recent["all"] = Activity{1234, 9, 56, 78, 31};
  stats.recent["1d"] = Activity{999, 999, 999, 999, 999};  // never shown
  stats.latest_build = "v1.2.3";
  stats.since_build = BuildLag{5, BuildLagBasis::Exact, std::nullopt};
  stats.latest_build_downloads = 120;
  stats.downloads_total = 4567;
  stats.urgency = 7.5;
  stats.critical_issues = 1;
  return stats;
}

TEST(FetchTableHeader, HoldsEveryTitleInItsColumn) {
  const std::string header = header_line();
  ASSERT_EQ(header.back(), '\n');
  // The 123 visible characters plus the newline.
  EXPECT_EQ(header.size(), 124u);
  EXPECT_EQ(header,
            "repo           oPR   oIss  c4h  p4h  m4h  i4h commits   ppl  issues     prs build "
            "       since  bld dl total dl    urg crit\n");
}

TEST(FetchTableRow, FillsEveryColumnToItsWidth) {
  // "widget" gets six filling spaces to reach the 12-wide name column, then the one-space
  // separator.
  EXPECT_EQ(repo_row("octo/widget", sample_stats()),
            "widget           3     41    2    1    1    4    1234    31      78       9 v1.2.3 "
            "          5     120     4567    7.5    1\n");
}

TEST(FetchTableRow, AlignsUnderTheHeader) {
  // Every column of a row with short values ends where its title's column ends.
  const std::string header = header_line();
  const std::string row = repo_row("a/b", sample_stats());
  ASSERT_EQ(row.size(), header.size());
  // Right-aligned columns end in the same place: wherever the header has a title's
  // last character followed by a separator, the row has a digit there.
  for (std::size_t i = 13; i + 1 < header.size(); ++i) {
    if (header[i] != ' ' && header[i + 1] == ' ' && i < 75) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(row[i]))) << "column ending at " << i;
    }
  }
  EXPECT_EQ(row.substr(0, 13), "b" + spaces(12));
}

TEST(FetchTableRow, LongNamePushesTheRestRight) {
  const std::string row = repo_row("octo/a-very-long-repository", sample_stats());
  const std::string normal = repo_row("octo/widget", sample_stats());
  // The 22-character name overflows its column with no padding, and everything from the separator
  // onward matches a normal row.
  EXPECT_EQ(row, "a-very-long-repository" + normal.substr(12));
}

TEST(FetchTableRow, CountsCharactersNotBytes) {
  // "créé-ü" is 6 characters but 9 bytes: six filling spaces, not three.
  const std::string row = repo_row("octo/créé-ü", sample_stats());
  const std::string normal = repo_row("octo/widget", sample_stats());
  EXPECT_EQ(row, "créé-ü" + spaces(6) + normal.substr(12));
  EXPECT_EQ(utf8_length(row), normal.size());

  RepoStats stats = sample_stats();
  stats.latest_build = "βeta-→";
  const std::string with_build = repo_row("octo/widget", stats);
  // The build text is also padded by characters: six characters plus six filling spaces and one
  // separator.
  EXPECT_NE(with_build.find(" βeta-→       "), std::string::npos);
  EXPECT_EQ(utf8_length(with_build), normal.size());
}

TEST(FetchTableRow, ShortNameCases) {
  struct Case {
    std::string slug;
    std::string shown;
  };
  const Case cases[] = {
      {"owner/name", "name"},
      {"plain", "plain"},
      {"owner/", ""},
      {"a/b/c", "c"},
      {"https://github.com/Owner/Repo", "Repo"},
      {"owner/name ", "name "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_name(c.slug), c.shown) << c.slug;
    const std::string row = repo_row(c.slug, sample_stats());
    // The shown names are plain ASCII here, so byte size equals character count. "owner/" shows as
    // an empty name, which gives 13 spaces.
    EXPECT_EQ(row.substr(0, 13), c.shown + spaces(13 - c.shown.size())) << c.slug;
  }
}

TEST(FetchTableRow, MissingWindowsAndBuildGiveZerosAndBlanks) {
  const std::string row = repo_row("o/r", RepoStats{});
  // An empty build leaves its 12 columns blank, and a missing lag shows "-" right-aligned in the
  // 5-wide since column.
  EXPECT_EQ(row, "r                0      0    0    0    0    0       0     0       0       0 " +
                     spaces(12) + "     -       0        0      0    0\n");
}

TEST(FetchTableRow, BuildLagTexts) {
  struct Case {
    std::optional<BuildLag> lag;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "-"},
      {BuildLag{0, BuildLagBasis::Exact, std::nullopt}, "0"},
      {BuildLag{17, BuildLagBasis::Exact, "abc"}, "17"},
      {BuildLag{42, BuildLagBasis::ByDate, std::nullopt}, "~42"},
      {BuildLag{3, BuildLagBasis::Branched, "def"}, "~3"},
      {BuildLag{123456, BuildLagBasis::ByDate, std::nullopt}, "~123456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_lag_text(c.lag), c.text);
    RepoStats stats;
    stats.since_build = c.lag;
    const std::string row = repo_row("o/r", stats);
    // Column 13 ends at character 5 + 1 after the end of the 12-wide "build" column.
    const std::size_t build_end =
        12 + 1 + 5 + 1 + 6 + 4 * (1 + 4) + 1 + 7 + 1 + 5 + 2 * (1 + 7) + 1 + 12;
    // A text longer than the column is not cut: "~123456" takes 7 places.
    const std::size_t width = std::max<std::size_t>(5, c.text.size());
    EXPECT_EQ(row.substr(build_end + 1, width), spaces(width - c.text.size()) + c.text);
  }
}

TEST(FetchTableNumbers, FloatsInShortestPlainForm) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {12.0, "12"},
      {7.5, "7.5"},
      {0.25, "0.25"},
      {0.0, "0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e16, "10000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456.75, "123456.75"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_table_float(c.value), c.text) << c.value;

  RepoStats stats;
  stats.urgency = 12.0;
  const std::string row = repo_row("o/r", stats);
  // The last 13 characters are the separator and the 6-wide urg column, then the separator and the
  // 4-wide crit column, and the newline.
  EXPECT_EQ(row.substr(row.size() - 13), "     12    0\n");
}

TEST(FetchTableUrgent, LineLayout) {
  UrgentIssue issue;
  issue.number = 7;
  issue.title = "Crash on start";
  issue.score = 12.0;
  issue.reasons = {"crash", "3 reactions", "fresh"};
  // Four spaces and the score right-aligned in 4, then two spaces and "#7" padded to 6 and a
  // space, the title, two spaces and the reasons in brackets.
  EXPECT_EQ(urgent_line(issue), "      12  #7     Crash on start  [crash, 3 reactions, fresh]\n");

  issue.number = 1234567;
  issue.score = 105.25;
  issue.reasons = {};
  // A score and a number wider than their fields push the rest right, and no reasons give "[]".
  EXPECT_EQ(urgent_line(issue), "    105.25  #1234567 Crash on start  []\n");
}

TEST(FetchTableUrgent, AtMostThreeIssuesInListOrder) {
  RepoStats stats = sample_stats();
  for (std::uint64_t n = 1; n <= 5; ++n) {
    UrgentIssue issue;
    issue.number = n;
    issue.title = "issue " + std::to_string(n);
    issue.score = 10.0 - static_cast<double>(n);
    stats.urgent.push_back(issue);
  }
  const std::string block = repo_block("o/r", stats);
  // Only the first three urgent issues are listed, in their list order, each after the row.
  EXPECT_EQ(block, repo_row("o/r", stats) + urgent_line(stats.urgent[0]) +
                       urgent_line(stats.urgent[1]) + urgent_line(stats.urgent[2]));

  stats.urgent.resize(1);
  EXPECT_EQ(repo_block("o/r", stats), repo_row("o/r", stats) + urgent_line(stats.urgent[0]));
  stats.urgent.clear();
  EXPECT_EQ(repo_block("o/r", stats), repo_row("o/r", stats));
}

TEST(FetchTableLines, NotAccessibleAndError) {
  EXPECT_EQ(not_accessible_line("octo/gone"), "gone         (not accessible)\n");
  EXPECT_EQ(not_accessible_line("octo/a-very-long-repository"),
            "a-very-long-repository (not accessible)\n");
  // An empty name still takes the full 12 columns before the separator.
  EXPECT_EQ(not_accessible_line("octo/"), spaces(12) + " (not accessible)\n");
  EXPECT_EQ(error_line("octo/broken", "GitHub HTTP 500: Server Error"),
            "broken       ERROR GitHub HTTP 500: Server Error\n");
  EXPECT_EQ(error_line("ünïcödé/ñame", "network: timed out"),
            "ñame         ERROR network: timed out\n");
}

}  // namespace
}  // namespace mirel
