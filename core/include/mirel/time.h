#pragma once
// UTC instants with nanosecond resolution and their RFC 3339 texts.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using OptTime = std::optional<Time>;

/// The current UTC time.
[[nodiscard]] Time now_utc();

/// "2024-05-01T12:00:00Z", with ".mmm", ".uuuuuu" or ".nnnnnnnnn" only when the
/// nanoseconds are not zero (the shortest of the three that is exact).
[[nodiscard]] std::string format_time(Time t);

/// Parses RFC 3339 text with any offset ("Z", "+02:00", ...) and converts to UTC.
/// Returns nothing when the text is not such a time.
[[nodiscard]] std::optional<Time> parse_time(std::string_view text);

}  // namespace mirel
