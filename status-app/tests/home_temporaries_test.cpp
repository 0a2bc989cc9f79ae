#include "mirel/app/home_temporaries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app_harness.h"
#include "mirel/store.h"
#include "mirel/testing/file.h"
#include "mirel/testing/left_temporaries.h"

namespace mirel::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(HomeTemporaries, OnlyTheProgramsOwnAbandonedOnesAreRemoved) {
  testing::AppHarness harness;
  fs::create_directories(harness.home());
  const pid_t dead = mirel::testing::ended_process();
  const auto abandoned_age = ABANDONED_TEMPORARY_AGE + 10min;
  struct Left {
    fs::path target;
    std::chrono::minutes age;
    bool removed;
  };
  const Left cases[] = {
      {harness.config_path(), abandoned_age, true},
      {harness.window_state_path(), abandoned_age, true},
      // A writer this process cannot see (a container sharing the home folder) may be
      // writing it right now.
      {harness.window_state_path(), 0min, false},
      // Another program's file, named as the program names its temporaries.
      {harness.home() / "thesis.docx", STALE_TEMPORARY_AGE + 60min, false},
  };
  std::vector<fs::path> left;
  for (const auto& c : cases) {
    left.push_back(temporary_path_for(c.target, dead, left.size()));
    mirel::testing::write_file(left.back(), "bytes");
    mirel::testing::set_age(left.back(), c.age);
  }

  remove_stale_home_temporaries();
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(fs::exists(left[i]), !cases[i].removed) << left[i].filename();
  }
}

}  // namespace
}  // namespace mirel::app
