/*
 * Builds every line the fetch tool prints. row_of pads each value to its entry in the 17-column
 * COLUMNS table and joins the values with single spaces, so the header and the repository rows
 * line up. Widths count what utf8_length returns, and a value longer than its column is kept
 * whole, which pushes the later columns right. Urgent-issue, not-accessible and error lines reuse
 * the same padding with their own fixed widths.
 */
#include "mirel/fetch/table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "mirel/unicode.h"

namespace mirel {
namespace {

enum class Align { Left, Right };

struct Column {
  std::string_view title;
  std::size_t width;
  Align align;
};

constexpr std::array<Column, 17> COLUMNS{{
    {"repo", 12, Align::Left},
    {"oPR", 5, Align::Right},
    {"oIss", 6, Align::Right},
    {"c4h", 4, Align::Right},
    {"p4h", 4, Align::Right},
    {"m4h", 4, Align::Right},
    {"i4h", 4, Align::Right},
    {"commits", 7, Align::Right},
    {"ppl", 5, Align::Right},
    {"issues", 7, Align::Right},
    {"prs", 7, Align::Right},
    {"build", 12, Align::Left},
    {"since", 5, Align::Right},
    {"bld dl", 7, Align::Right},
    {"total dl", 8, Align::Right},
    {"urg", 6, Align::Right},
    {"crit", 4, Align::Right},
}};

// Example: "ab" in width 5, right-aligned, gives "   ab"; a value of 7 characters in width 5 gets
// no fill at all.
void append_padded(std::string& out, std::string_view value, std::size_t width, Align align) {
  const std::size_t length = utf8_length(value);
  const std::size_t fill = length < width ? width - length : 0;
  if (align == Align::Right) out.append(fill, ' ');
  out.append(value);
  if (align == Align::Left) out.append(fill, ' ');
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

// Joins the 17 values, each filled out to its column.
std::string row_of(const std::array<std::string, 17>& values) {
  std::string out;
  for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
    if (i > 0) out.push_back(' ');
    append_padded(out, values[i], COLUMNS[i].width, COLUMNS[i].align);
  }
  out.push_back('\n');
  return out;
}

// A window id that is missing from stats.recent yields a default-constructed Activity instead of
// an error.
Activity activity_of(const RepoStats& stats, std::string_view id) {
  const auto it = stats.recent.find(std::string(id));
  return it == stats.recent.end() ? Activity{} : it->second;
}

}  // namespace

// Example: "octo/alpha" gives "alpha", "a/b/c" gives "c", and a slug ending in "/" gives an empty
// name.
std::string_view short_name(std::string_view slug) {
  const auto slash = slug.rfind('/');
  return slash == std::string_view::npos ? slug : slug.substr(slash + 1);
}

std::string format_table_float(double d) {
  // Fixed notation without a precision is the shortest exact text; the largest
  // double needs 309 digits, the smallest subnormal about 330 characters.
  std::array<char, 400> buffer{};
  // Example: 2.0 prints as "2" and 0.5 prints as "0.5".
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), d, std::chars_format::fixed);
  // If to_chars reports an error, the value prints as an empty string.
  if (ec != std::errc{}) return {};
  return std::string(buffer.data(), end);
}

std::string build_lag_text(const std::optional<BuildLag>& lag) {
  if (!lag) return "-";
  // Example: an Exact lag of 5 gives "5"; any other basis gives "~5".
  if (lag->basis == BuildLagBasis::Exact) return decimal(lag->commits);
  // Appending rather than `"~" + ...` sidesteps a false -Wrestrict in g++ 12.
  std::string text = "~";
  text += decimal(lag->commits);
  return text;
}

// Every title fits its width, so the row is 107 characters of columns plus 16 separating spaces,
// 123 in all.
std::string header_line() {
  std::array<std::string, 17> titles;
  for (std::size_t i = 0; i < COLUMNS.size(); ++i) titles[i] = std::string(COLUMNS[i].title);
  return row_of(titles);
}

// The four-hour columns come from the "4h" window and the totals from ALL_TIME; a missing
// latest_build prints as blank padding.
std::string repo_row(std::string_view slug, const RepoStats& stats) {
  const Activity four_hours = activity_of(stats, "4h");
  const Activity all = activity_of(stats, ALL_TIME);
  return row_of({
      std::string(short_name(slug)),
      decimal(stats.open_prs),
      decimal(stats.open_issues),
      decimal(four_hours.commits),
      decimal(four_hours.prs_opened),
      decimal(four_hours.prs_merged),
      decimal(four_hours.issues_opened),
      decimal(all.commits),
      decimal(all.people),
      decimal(all.issues_opened),
      decimal(all.prs_opened),
      stats.latest_build.value_or(std::string()),
      build_lag_text(stats.since_build),
      decimal(stats.latest_build_downloads),
      decimal(stats.downloads_total),
      format_table_float(stats.urgency),
      decimal(stats.critical_issues),
  });
}

std::string urgent_line(const UrgentIssue& issue) {
  std::string out = "    ";
  // The score is padded to at least 4 characters, right-aligned, and the number to at least 5,
  // left-aligned. Example: score 7.5 and number 201 give "     7.5  #201   " followed by the title
  // and "  [a, b]"; no reasons give "[]".
  append_padded(out, format_table_float(issue.score), 4, Align::Right);
  out += "  #";
  append_padded(out, decimal(issue.number), 5, Align::Left);
  out += ' ';
  out += issue.title;
  out += "  [";
  for (std::size_t i = 0; i < issue.reasons.size(); ++i) {
    if (i > 0) out += ", ";
    out += issue.reasons[i];
  }
  out += "]\n";
  return out;
}

std::string repo_block(std::string_view slug, const RepoStats& stats) {
  std::string out = repo_row(slug, stats);
  // At most the first three urgent issues are printed, in the order stats.urgent holds them.
  const std::size_t shown = std::min<std::size_t>(stats.urgent.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) out += urgent_line(stats.urgent[i]);
  return out;
}

std::string not_accessible_line(std::string_view slug) {
  std::string out;
  // The width of 12 matches the repo column, so the marker starts where the oPR column would.
  append_padded(out, short_name(slug), 12, Align::Left);
  out += " (not accessible)\n";
  return out;
}

std::string error_line(std::string_view slug, std::string_view error_text) {
  std::string out;
  append_padded(out, short_name(slug), 12, Align::Left);
  out += " ERROR ";
  out += error_text;
  out += '\n';
  return out;
}

}  // namespace mirel
