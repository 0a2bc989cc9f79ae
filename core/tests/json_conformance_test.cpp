// The strict reader against a public suite of JSON parsers' test files: every file
// named y_* must be accepted and every file named n_* rejected. The i_* files are
// left to the parser; what the reader does with them is recorded beside the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mirel/json_reader.h"
#include "mirel/testing/file.h"

namespace mirel::json {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> suite_files(std::string_view prefix) {
  std::vector<fs::path> files;
  for (const auto& entry :
       fs::directory_iterator(fs::path(MIREL_TEST_DATA_DIR) / "json-conformance")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  return files;
}

TEST(JsonConformance, AcceptsEveryFileThatMustBeAccepted) {
  const auto files = suite_files("y_");
  ASSERT_EQ(files.size(), 95u);
  for (const auto& file : files) {
    const auto doc = parse(testing::read_file(file));
    EXPECT_TRUE(doc.has_value()) << file.filename() << ": " << doc.error();
  }
}

TEST(JsonConformance, RejectsEveryFileThatMustBeRejected) {
  const auto files = suite_files("n_");
  ASSERT_EQ(files.size(), 188u);
  for (const auto& file : files) {
    EXPECT_FALSE(parse(testing::read_file(file)).has_value()) << file.filename();
  }
}

}  // namespace
}  // namespace mirel::json
