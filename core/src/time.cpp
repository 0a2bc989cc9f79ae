/*
 * Formats and parses RFC 3339-style UTC timestamps for Time, a signed 64-bit count of nanoseconds
 * since the epoch. format_time splits the count by floor division into day, second of day and
 * nanosecond, turns these into a civil date and clock time with the chrono calendar types, and
 * writes fixed-width digits, trimming the fraction to 3, 6 or 9 places. parse_time walks one
 * position through the text with the digits and expect helpers. It accepts T or t, and Z, z or a
 * ±hh:mm offset, and it checks each field. It rejects any instant that the nanosecond count cannot
 * hold.
 */
#include "mirel/time.h"

#include <array>
#include <cstdint>
#include <limits>

namespace mirel {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Writes exactly `width` digits and zero-pads on the left, so 7 with width 3 gives "007". Digits
// above the width are dropped, and the buffer allows a width of at most 20.
void put_digits(std::string& out, std::uint64_t value, int width) {
  std::array<char, 20> buf{};
  for (int i = width - 1; i >= 0; --i) {
    buf[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf.data(), static_cast<std::size_t>(width));
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  // pos only ever advances within the text, so this subtraction cannot wrap below zero.
  if (text.size() - pos < width) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Consumes at most one character, trying the upper-case form first.
bool expect_either(std::string_view text, std::size_t& pos, char upper, char lower) {
  return expect(text, pos, upper) || expect(text, pos, lower);
}

}  // namespace

Time now_utc() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

std::string format_time(Time t) {
  // Floor division on the count itself: rounding the instant down to its day or
  // second as a time point would overflow near either end of the range.
  constexpr std::int64_t nanos_per_second = 1'000'000'000;
  constexpr std::int64_t seconds_per_day = 86'400;
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t whole_seconds = count / nanos_per_second;
  std::int64_t nanos_of_second = count % nanos_per_second;
  // Example: a count of -1 gives whole_seconds 0 and nanos -1, which becomes 999999999 in second
  // -1, that is 1969-12-31T23:59:59.999999999Z.
  if (nanos_of_second < 0) {
    nanos_of_second += nanos_per_second;
    --whole_seconds;
  }
  std::int64_t day_number = whole_seconds / seconds_per_day;
  std::int64_t second_of_day = whole_seconds % seconds_per_day;
  if (second_of_day < 0) {
    second_of_day += seconds_per_day;
    --day_number;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{days{day_number}}};
  const std::chrono::hh_mm_ss<nanoseconds> clock{seconds{second_of_day} +
                                                 nanoseconds{nanos_of_second}};

  std::string out;
  out.reserve(30);
  // Every year that an int64 nanosecond count can reach (about 1677 to 2262) is positive and four
  // digits long, so the casts and the width of 4 hold.
  put_digits(out, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  out += '-';
  put_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  put_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  put_digits(out, static_cast<std::uint64_t>(clock.hours().count()), 2);
  out += ':';
  put_digits(out, static_cast<std::uint64_t>(clock.minutes().count()), 2);
  out += ':';
  put_digits(out, static_cast<std::uint64_t>(clock.seconds().count()), 2);

  const auto nanos = static_cast<std::uint64_t>(clock.subseconds().count());
  if (nanos != 0) {
    out += '.';
    // Examples: 500000000 ns prints ".500", 1500000 ns prints ".001500" and 1500 ns prints
    // ".000001500".
    if (nanos % 1'000'000 == 0) {
      put_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      put_digits(out, nanos / 1'000, 6);
    } else {
      put_digits(out, nanos, 9);
    }
  }
  out += 'Z';
  return out;
}

std::optional<Time> parse_time(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || !expect_either(text, pos, 'T', 't')) return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (expect(text, pos, '.')) {
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond the ninth are below our resolution and are dropped.
      if (count < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
      }
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Scales the digits read up to nanoseconds, so ".5" has count 1 and becomes 500000000.
    for (std::size_t i = count; i < 9; ++i) {
      nanos *= 10;
    }
  }

  int offset_minutes = 0;
  if (!expect_either(text, pos, 'Z', 'z')) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto off_hour = digits(text, pos, 2);
    if (!off_hour || !expect(text, pos, ':')) return std::nullopt;
    const auto off_minute = digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    // The offset is subtracted later, so "10:00:00+02:00" becomes 08:00 UTC.
    offset_minutes = sign * (*off_hour * 60 + *off_minute);
  }
  // Any text left after the zone makes the whole string invalid.
  if (pos != text.size()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // A leap second (:60) is accepted as the text allows it and lands on the next second.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  // The product of sys_days and 86400 stays far inside int64 for four-digit years, so only the
  // nanosecond scaling below needs 128 bits.
  const std::int64_t total_seconds =
      std::chrono::sys_days{date}.time_since_epoch().count() * 86'400LL + *hour * 3'600LL +
      *minute * 60LL + *second - offset_minutes * 60LL;
  // The instant must fit the signed 64-bit nanosecond count of Time.
  const __int128 total_nanos = static_cast<__int128>(total_seconds) * 1'000'000'000 + nanos;
  // A date such as the year 2300 passes the calendar checks but is rejected here.
  if (total_nanos > std::numeric_limits<std::int64_t>::max() ||
      total_nanos < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return Time{nanoseconds{static_cast<std::int64_t>(total_nanos)}};
}

}  // namespace mirel
