#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "mirel/app/tray.h"
#include "mirel/testing/env.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;

Time at(const char* text) { return *parse_time(text); }

// Central European time, daylight saving from the last Sunday of March to the last of
// October, as a rule text so that no time zone database is needed.
class CentralEuropeanTime : public ::testing::Test {
 protected:
  CentralEuropeanTime() {
    mirel::testing::set_env("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
  }

 private:
  struct Tzset {
    ~Tzset() { tzset(); }
  } after_restore_;
  mirel::testing::SavedEnv saved_{"TZ"};
};

Snapshot fetched_at(std::vector<OptTime> times, std::int64_t stale_after_secs = 900) {
  Snapshot snapshot;
  snapshot.stale_after_secs = stale_after_secs;
  for (std::size_t i = 0; i < times.size(); ++i) {
    auto& entry = snapshot.repos.emplace_back();
    entry.repo = "octo/r" + std::to_string(i);
    entry.fetched_at = times[i];
  }
  return snapshot;
}

struct TooltipCase {
  const char* name;
  Snapshot snapshot;
  Time now;
  std::string expected;
  // gtest prints the case by its name, not as a dump of its bytes.
  friend void PrintTo(const TooltipCase& c, std::ostream* out) { *out << c.name; }
};

class Tooltip : public CentralEuropeanTime, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(Tooltip, ShowsTheOldestFetchInLocalTime) {
  EXPECT_EQ(tooltip_text(GetParam().snapshot, GetParam().now), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Snapshots, Tooltip,
    ::testing::Values(
        TooltipCase{"NoEntries", {}, at("2024-05-01T12:00:00Z"), "Mirel Status — no data yet"},
        TooltipCase{
            "OneNeverFetched",
            fetched_at({at("2024-05-01T07:05:00Z"), std::nullopt, at("2024-05-01T07:06:00Z")}),
            at("2024-05-01T07:10:00Z"), "Mirel Status — no data yet"},
        TooltipCase{"UpdatedInSummerTime",
                    fetched_at({at("2024-05-01T07:09:00Z"), at("2024-05-01T07:05:00Z")}),
                    at("2024-05-01T07:10:00Z"), "Mirel Status — updated 09:05"},
        TooltipCase{"StaleShowsTheSameTime",
                    fetched_at({at("2024-05-01T07:09:00Z"), at("2024-05-01T07:05:00Z")}),
                    at("2024-05-01T07:20:01Z"), "Mirel Status — STALE (data from 09:05)"},
        TooltipCase{"WinterTime", fetched_at({at("2024-01-15T07:05:00Z")}),
                    at("2024-01-15T07:06:00Z"), "Mirel Status — updated 08:05"},
        TooltipCase{"LeadingZero", fetched_at({at("2024-05-01T06:00:00Z")}),
                    at("2024-05-01T06:01:00Z"), "Mirel Status — updated 08:00"},
        TooltipCase{"MinuteBeforeMidnight", fetched_at({at("2024-05-01T21:59:59.999Z")}),
                    at("2024-05-01T22:00:00Z"), "Mirel Status — updated 23:59"},
        TooltipCase{"Midnight", fetched_at({at("2024-05-01T22:00:00Z")}),
                    at("2024-05-01T22:00:00Z"), "Mirel Status — updated 00:00"}),
    [](const auto& info) { return info.param.name; });

// The zone is the one in force at each call, not the one the program started with:
// glibc's localtime_r alone kept the first zone it saw.
TEST_F(CentralEuropeanTime, FollowsAChangeOfTheTimeZone) {
  const Snapshot snapshot = fetched_at({at("2024-05-01T07:05:00Z")});
  const Time now = at("2024-05-01T07:06:00Z");
  ASSERT_EQ(tooltip_text(snapshot, now), "Mirel Status — updated 09:05");
  const std::pair<const char*, const char*> zones[] = {
      {"UTC0", "Mirel Status — updated 07:05"},
      {"EST5EDT,M3.2.0,M11.1.0", "Mirel Status — updated 03:05"},
      {"<+0530>-5:30", "Mirel Status — updated 12:35"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Mirel Status — updated 09:05"},
  };
  for (const auto& [zone, expected] : zones) {
    mirel::testing::set_env("TZ", zone);  // as a change of the system's zone, without tzset
    EXPECT_EQ(tooltip_text(snapshot, now), expected) << zone;
  }
}

TEST_F(CentralEuropeanTime, TheDashesAreEmDashesWithSpaces) {
  const std::string text = tooltip_text({}, at("2024-05-01T12:00:00Z"));
  EXPECT_EQ(text, "Mirel Status \xE2\x80\x94 no data yet");
}

}  // namespace
}  // namespace mirel::app
