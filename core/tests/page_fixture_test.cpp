// The dashboard's browser tests read snapshot files written by hand-made scripts;
// they are only worth something if the C++ writer would produce the same bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "mirel/snapshot.h"
#include "mirel/testing/file.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

TEST(PageFixtures, EverySnapshotFixtureIsWhatTheWriterProduces) {
  const fs::path folder = fs::path(MIREL_SOURCE_DIR) / "ui" / "tests" / "fixtures";
  int checked = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (!name.starts_with("snapshot-") || file.path().extension() != ".json") continue;
    const std::string text = testing::read_file(file.path());
    const auto snapshot = read_snapshot(text);
    ASSERT_TRUE(snapshot.has_value()) << name << ": " << snapshot.error();
    EXPECT_EQ(snapshot_to_json_pretty(*snapshot), text) << name;
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
}  // namespace mirel
