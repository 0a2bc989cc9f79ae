#pragma once
// The fetch tool's text table: fixed minimum column widths counted in Unicode
// scalar values, one space between columns, nothing cut. Every line ends with "\n".
#include <optional>
#include <string>
#include <string_view>

#include "mirel/snapshot.h"

namespace mirel {

/// The part of a slug after its last "/" (the whole slug when it has none).
[[nodiscard]] std::string_view short_name(std::string_view slug);

/// Shortest text that reads back to `d`, plain notation, no ".0" on whole numbers.
[[nodiscard]] std::string format_table_float(double d);

/// "-" without a lag, the count for an exact lag, "~" and the count otherwise.
[[nodiscard]] std::string build_lag_text(const std::optional<BuildLag>& lag);

/// The column titles as a row (123 characters before the line feed).
[[nodiscard]] std::string header_line();

/// One repository's statistics as a row.
[[nodiscard]] std::string repo_row(std::string_view slug, const RepoStats& stats);

/// One urgent issue, indented under its repository's row.
[[nodiscard]] std::string urgent_line(const UrgentIssue& issue);

/// The row and the lines of the first three urgent issues.
[[nodiscard]] std::string repo_block(std::string_view slug, const RepoStats& stats);

/// The line of a repository that was not found.
[[nodiscard]] std::string not_accessible_line(std::string_view slug);

/// The line of a repository whose fetch failed, with the error's text.
[[nodiscard]] std::string error_line(std::string_view slug, std::string_view error_text);

}  // namespace mirel
