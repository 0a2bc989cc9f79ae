#include "mirel/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel {
namespace {

using std::chrono::nanoseconds;

Time at(std::int64_t seconds, std::int64_t nanos = 0) {
  return Time{nanoseconds{seconds * 1'000'000'000LL + nanos}};
}

// 2024-05-01T12:00:00Z
constexpr std::int64_t kMay1Noon = 1714564800;

TEST(FormatTime, FractionHasTheShortestExactWidth) {
  struct Case {
    std::int64_t nanos;
    std::string text;
  };
  const std::vector<Case> cases{
      {0, "2024-05-01T12:00:00Z"},
      {250'000'000, "2024-05-01T12:00:00.250Z"},
      {123'000'000, "2024-05-01T12:00:00.123Z"},
      {123'400'000, "2024-05-01T12:00:00.123400Z"},
      {1'000, "2024-05-01T12:00:00.000001Z"},
      {123'456'700, "2024-05-01T12:00:00.123456700Z"},
      {1, "2024-05-01T12:00:00.000000001Z"},
      {999'999'999, "2024-05-01T12:00:00.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time(at(kMay1Noon, c.nanos)), c.text) << c.nanos;
  }
}

TEST(FormatTime, DatesAroundTheEpochAndLeapDays) {
  EXPECT_EQ(format_time(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_time(at(-1)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_time(at(-1, 500'000'000)), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(format_time(at(951782400)), "2000-02-29T00:00:00Z");
}

// Rounding the earliest instants down to their day once overflowed the time type.
TEST(FormatTime, ReachesBothEndsOfTheTimeRange) {
  const Time earliest{nanoseconds::min()};
  const Time latest{nanoseconds::max()};
  EXPECT_EQ(format_time(earliest), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_time(earliest + std::chrono::seconds(1)), "1677-09-21T00:12:44.145224192Z");
  EXPECT_EQ(format_time(latest), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(parse_time(format_time(earliest)), earliest);
  EXPECT_EQ(parse_time(format_time(latest)), latest);
}

TEST(ParseTime, ReadsAnyOffsetAsUtc) {
  struct Case {
    std::string text;
    Time expected;
  };
  const std::vector<Case> cases{
      {"2024-05-01T12:00:00Z", at(kMay1Noon)},
      {"2024-05-01t12:00:00z", at(kMay1Noon)},
      {"2024-05-01T14:00:00+02:00", at(kMay1Noon)},
      {"2024-05-01T06:30:00-05:30", at(kMay1Noon)},
      {"2024-05-01T12:00:00-00:00", at(kMay1Noon)},
      {"2024-05-02T01:59:00+13:59", at(kMay1Noon)},
      {"2024-05-01T12:00:00.250Z", at(kMay1Noon, 250'000'000)},
      {"2024-05-01T12:00:00.5+01:00", at(kMay1Noon - 3600, 500'000'000)},
      {"2024-05-01T12:00:00.123456789Z", at(kMay1Noon, 123'456'789)},
      // Digits below a nanosecond are dropped, not rounded up into the next second.
      {"2024-05-01T12:00:00.9999999999Z", at(kMay1Noon, 999'999'999)},
      {"2024-03-01T00:30:00+01:00", at(1709249400)},
      {"1969-12-31T23:59:59Z", at(-1)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_time(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseTime, RejectsWhatIsNotRfc3339) {
  const std::vector<std::string> bad{
      "",
      "2024-05-01",
      "2024-05-01T12:00:00",              // no offset
      "2024-05-01 12:00:00Z",             // space instead of T
      "2024-05-01T12:00Z",                // no seconds
      "2024-5-01T12:00:00Z",              // one-digit month
      "2024-05-01T12:00:00.Z",            // empty fraction
      "2024-05-01T12:00:00+0200",         // offset without colon
      "2024-05-01T12:00:00+02",           // offset without minutes
      "2024-05-01T12:00:00+24:00",        // offset hour out of range
      "2024-05-01T12:00:00Z ",            // trailing text
      " 2024-05-01T12:00:00Z",            // leading text
      "2024-13-01T12:00:00Z",             // month 13
      "2023-02-29T12:00:00Z",             // not a leap year
      "2024-04-31T12:00:00Z",             // April has 30 days
      "2024-05-01T24:00:00Z",             // hour 24
      "2024-05-01T12:60:00Z",             // minute 60
      "2024-05-01T12:00:61Z",             // second 61
      "9999-12-31T23:59:59Z",             // beyond the nanosecond range
      "1600-01-01T00:00:00Z",             // before the nanosecond range
      "1677-09-21T00:12:43.145224191Z",   // a nanosecond before it
      "2262-04-11T23:47:16.854775808Z",   // a nanosecond after it
      "2262-04-12T00:47:17+01:00",        // after it once the offset is applied
      "2024-05-01T12:00:00\xef\xbc\xba",  // full-width Z
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(parse_time(text).has_value()) << text;
  }
}

TEST(ParseTime, ReadsBackEveryFormattedTime) {
  for (const std::int64_t nanos : std::vector<std::int64_t>{0, 1, 1'000, 1'000'000, 123'456'700}) {
    for (const std::int64_t seconds :
         std::vector<std::int64_t>{kMay1Noon, 0, -86'401, 4'102'444'799}) {
      const Time t = at(seconds, nanos);
      EXPECT_EQ(parse_time(format_time(t)), t) << format_time(t);
    }
  }
}

TEST(NowUtc, IsCloseToTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const Time now = now_utc();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace mirel
