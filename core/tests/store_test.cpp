#include "mirel/store.h"

#include <gtest/gtest.h>

#include "mirel/testing/file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

class WriteAtomic : public ::testing::Test {
 protected:
  const testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(WriteAtomic, ReplacesAnExistingFileWhole) {
  const auto target = dir_ / "snapshot.json";
  write_file(target, "old content that is longer than the new one");
  ASSERT_TRUE(write_atomic(target, "new").has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(dir_ / "snapshot.tmp"));

  ASSERT_TRUE(write_atomic(target, "").has_value());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(read_file(target), "");
}

TEST_F(WriteAtomic, WritesLargeAndBinaryContentExactly) {
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const auto target = dir_ / "big.bin";
  ASSERT_TRUE(write_atomic(target, bytes).has_value());
  EXPECT_EQ(read_file(target), bytes);
}

TEST_F(WriteAtomic, CreatesMissingParentFolders) {
  const auto target = dir_ / "cache" / "raw" / "owner@name.json";
  ASSERT_TRUE(write_atomic(target, "{}").has_value());
  EXPECT_EQ(read_file(target), "{}");
}

TEST_F(WriteAtomic, ReusesATemporaryFileLeftBehind) {
  const auto target = dir_ / ".mirel_status_state.toml";
  write_file(dir_ / ".mirel_status_state.tmp", "stale half-written bytes from a crash");
  ASSERT_TRUE(write_atomic(target, "x = 1\n").has_value());
  EXPECT_EQ(read_file(target), "x = 1\n");
  EXPECT_FALSE(fs::exists(dir_ / ".mirel_status_state.tmp"));
}

TEST_F(WriteAtomic, FailuresNameTheTargetAndLeaveItAsItWas) {
  // A folder at the target: everything up to the rename succeeds.
  const auto folder = dir_ / "snapshot.json";
  fs::create_directory(folder);
  write_file(folder / "inside", "kept");
  auto onto_folder = write_atomic(folder, "new");
  ASSERT_FALSE(onto_folder.has_value());
  ASSERT_TRUE(std::holds_alternative<StoreError::Io>(onto_folder.error().kind));
  EXPECT_EQ(store_error_message(onto_folder.error()), folder.string() + ": Is a directory");
  EXPECT_EQ(read_file(folder / "inside"), "kept");
  // The temporary stays behind with what was written, to be reused next time.
  EXPECT_EQ(read_file(dir_ / "snapshot.tmp"), "new");

  // A folder at the temporary name: the file cannot even be created.
  const auto target = dir_ / "state.toml";
  write_file(target, "old");
  fs::create_directory(dir_ / "state.tmp");
  auto blocked = write_atomic(target, "new");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(store_error_message(blocked.error()), target.string() + ": Is a directory");
  EXPECT_EQ(read_file(target), "old");

  // A file where a parent folder should be: the error still names the target.
  write_file(dir_ / "plain", "file");
  const auto under_file = dir_ / "plain" / "raw" / "x.json";
  auto no_parent = write_atomic(under_file, "new");
  ASSERT_FALSE(no_parent.has_value());
  const auto& io = std::get<StoreError::Io>(no_parent.error().kind);
  EXPECT_EQ(io.path, under_file.string());
  EXPECT_FALSE(io.source.empty());
  EXPECT_EQ(io.source.find("os error"), std::string::npos) << io.source;
}

TEST_F(WriteAtomic, WritesIntoTheCurrentFolderForABareFileName) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  auto written = write_atomic("bare.json", "1");
  fs::current_path(previous);
  ASSERT_TRUE(written.has_value()) << store_error_message(written.error());
  EXPECT_EQ(read_file(dir_ / "bare.json"), "1");
}

TEST(TemporaryPathFor, ReplacesOnlyTheLastExtensionOfTheFileName) {
  struct Case {
    std::string_view path;
    std::string_view temporary;
  };
  const Case cases[] = {
      {"/c/snapshot.json", "/c/snapshot.tmp"},
      {"/h/.mirel_status_config.toml", "/h/.mirel_status_config.tmp"},
      {"/h/.mirel_status_state.toml", "/h/.mirel_status_state.tmp"},
      {"/x/a.b.c", "/x/a.b.tmp"},
      {"/x/data", "/x/data.tmp"},
      {"/x/.profile", "/x/.profile.tmp"},
      {"/dotted.dir/data", "/dotted.dir/data.tmp"},
      {"raw/owner@name.json", "raw/owner@name.tmp"},
      {"name.", "name.tmp"},
      {"plain", "plain.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporary_path_for(c.path).string(), c.temporary) << c.path;
  }
}

TEST(StoreErrorMessage, WordsEachKind) {
  EXPECT_EQ(store_error_message({StoreError::NoHome{}}), "no home directory");
  EXPECT_EQ(store_error_message({StoreError::Io{"/h/x.json", "Permission denied"}}),
            "/h/x.json: Permission denied");
  EXPECT_EQ(store_error_message({StoreError::Toml{"TOML parse error at line 1, column 1\n"}}),
            "config: TOML parse error at line 1, column 1\n");
  EXPECT_EQ(store_error_message({StoreError::Json{"bad float"}}), "cache: bad float");
}

}  // namespace
}  // namespace mirel
