#pragma once
// What the end-to-end tests of a round share: the repositories the fake server holds for
// them, and the tray tooltip's clock time of a fetch.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "fake_repo.h"
#include "mirel/time.h"

namespace mirel::app::e2e {

/// A repository with a little of everything: releases, commits, pull requests, issues.
inline mirel::testing::FakeRepo small_repo(const std::string& name, std::uint64_t seed) {
  mirel::testing::BigRepoShape shape;
  shape.releases = 3;
  shape.commits = 30;
  shape.pulls = 12;
  shape.issues = 12;
  shape.contributors = 5;
  shape.seed = seed;
  mirel::testing::FakeRepo repo = mirel::testing::make_big_repo(now_utc(), shape);
  repo.owner = "octo";
  repo.name = name;
  return repo;
}

/// "HH:MM" of an RFC 3339 time in UTC, the program's local time here (TZ=UTC).
inline std::string clock_of(const std::string& rfc3339) {
  const auto t = parse_time(rfc3339);
  if (!t) return "?";
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(*t));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &parts);
  return text;
}

}  // namespace mirel::app::e2e
