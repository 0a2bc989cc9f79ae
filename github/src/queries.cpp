#include "mirel/github/queries.h"

#include <chrono>

namespace mirel {

std::string query_time_text(Time t) {
  // Whole seconds: the fraction is dropped, never rounded into the seconds. It is cut
  // from the text, as rounding the instant down could leave the range of Time.
  std::string text = format_time(t);
  if (const auto point = text.find('.'); point != std::string::npos) {
    text.erase(point, text.size() - 1 - point);
  }
  return text;
}

WindowStart window_start(Time now, std::size_t index, const ActivityWindow& window) {
  return WindowStart{
      .key = std::to_string(index),
      .id = std::string(window.id),
      .start = now - std::chrono::minutes(window.minutes),
  };
}

namespace {

void append_count_alias(std::string& lines, std::string_view key, Time start) {
  lines += 'c';
  lines += key;
  lines += ": history(since: \"";
  lines += query_time_text(start);
  lines += "\") { totalCount }\n";
}

}  // namespace

std::string build_stats_query(Time now, OptTime latest_build_at) {
  std::string lines;
  for (std::size_t i = 0; i < WINDOWS.size(); ++i) {
    const WindowStart window = window_start(now, i, WINDOWS[i]);
    append_count_alias(lines, window.key, window.start);
  }
  if (latest_build_at) {
    append_count_alias(lines, "r", *latest_build_at);
  }

  constexpr std::string_view placeholder = "{HISTORY}";
  std::string query(STATS_QUERY);
  for (auto at = query.find(placeholder); at != std::string::npos;
       at = query.find(placeholder, at + lines.size())) {
    query.replace(at, placeholder.size(), lines);
  }
  return query;
}

}  // namespace mirel
