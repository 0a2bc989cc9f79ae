#include "mirel/store.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "mirel/testing/file.h"
#include "mirel/testing/file_size_limit.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// The names in a folder, sorted: shows any temporary file left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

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
  EXPECT_EQ(names_in(dir_), Names{"snapshot.json"});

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

TEST_F(WriteAtomic, FilesLeftAtTemporaryNamesNeitherHinderNorAreTouched) {
  // Left by a crash of an older version and of another writer: neither is ours to reuse.
  const auto target = dir_ / ".mirel_status_state.toml";
  write_file(dir_ / ".mirel_status_state.tmp", "stale half-written bytes from a crash");
  const auto other = temporary_path_for(target, "99.0123456789abcdef");
  write_file(other, "another writer's bytes");
  ASSERT_TRUE(write_atomic(target, "x = 1\n").has_value());
  EXPECT_EQ(read_file(target), "x = 1\n");
  EXPECT_EQ(read_file(dir_ / ".mirel_status_state.tmp"), "stale half-written bytes from a crash");
  EXPECT_EQ(read_file(other), "another writer's bytes");
  EXPECT_EQ(names_in(dir_).size(), 3u);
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
  // The temporary, fully written before the rename failed, is gone too.
  EXPECT_EQ(names_in(dir_), Names{"snapshot.json"});

  // A write cut short, as on a full disk: the target keeps its old content.
  const auto target = dir_ / "state.toml";
  write_file(target, "old");
  {
    const testing::FileSizeLimit limit(4);
    auto cut_short = write_atomic(target, "new and longer");
    ASSERT_FALSE(cut_short.has_value());
    EXPECT_EQ(store_error_message(cut_short.error()), target.string() + ": File too large");
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir_), (Names{"snapshot.json", "state.toml"}));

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

TEST_F(WriteAtomic, NewFileTakesTheGivenModeLessTheUmask) {
  constexpr auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    mode_t umask;
    fs::perms asked;
    fs::perms expected;
  };
  const Case cases[] = {
      {022, DEFAULT_FILE_PERMS, fs::perms(0644)}, {0, DEFAULT_FILE_PERMS, fs::perms(0666)},
      {077, DEFAULT_FILE_PERMS, fs::perms(0600)}, {0, owner_only, fs::perms(0600)},
      {022, owner_only, fs::perms(0600)},
  };
  const auto target = dir_ / "file.toml";
  for (const auto& c : cases) {
    const mode_t previous = ::umask(c.umask);
    // Replacing a file of another mode gives the new file's mode, not the old one's.
    auto written = write_atomic(target, "x", c.asked);
    ::umask(previous);
    ASSERT_TRUE(written.has_value()) << store_error_message(written.error());
    EXPECT_EQ(fs::status(target).permissions(), c.expected) << std::oct << c.umask;
  }
}

TEST_F(WriteAtomic, TargetWithTheLongestNameAFolderAllows) {
  const auto target = dir_ / std::string(NAME_MAX, 'n');
  ASSERT_TRUE(write_atomic(target, "long").has_value());
  EXPECT_EQ(read_file(target), "long");
  EXPECT_EQ(names_in(dir_), Names{target.filename()});
}

// Four writers, each many times with content of its own that a torn or mixed write
// would show, and a reader that must only ever see one writer's whole content.
std::string writer_content(int writer) {
  return "writer " + std::to_string(writer) + "\n" + std::string(32 * 1024, char('a' + writer));
}

constexpr int WRITERS = 4;
constexpr int WRITES_EACH = 150;

bool is_whole_content_of_a_writer(const std::string& text) {
  for (int writer = 0; writer < WRITERS; ++writer) {
    if (text == writer_content(writer)) return true;
  }
  return false;
}

TEST_F(WriteAtomic, ThreadsReplacingOneTargetAtOnceAllSucceed) {
  const auto target = dir_ / "raw" / "owner@name.json";
  ASSERT_TRUE(write_atomic(target, writer_content(0)).has_value());
  std::atomic<int> failures = 0;
  std::atomic<int> torn_reads = 0;
  std::atomic<bool> writing = true;
  std::thread reader([&] {
    while (writing) {
      if (!is_whole_content_of_a_writer(read_file(target))) ++torn_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int writer = 0; writer < WRITERS; ++writer) {
    writers.emplace_back([&, writer] {
      const std::string content = writer_content(writer);
      for (int i = 0; i < WRITES_EACH; ++i) {
        if (!write_atomic(target, content)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);
  EXPECT_TRUE(is_whole_content_of_a_writer(read_file(target)));
  EXPECT_EQ(names_in(dir_ / "raw"), Names{"owner@name.json"});
}

TEST_F(WriteAtomic, ProcessesReplacingOneTargetAtOnceAllSucceed) {
  const auto target = dir_ / "raw" / "owner@name.json";
  std::vector<pid_t> children;
  for (int writer = 0; writer < WRITERS; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string content = writer_content(writer);
      int failures = 0;
      for (int i = 0; i < WRITES_EACH; ++i) {
        if (!write_atomic(target, content)) ++failures;
      }
      ::_exit(std::min(failures, 100));
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes of process " << pid;
  }
  EXPECT_TRUE(is_whole_content_of_a_writer(read_file(target)));
  EXPECT_EQ(names_in(dir_ / "raw"), Names{"owner@name.json"});
}

TEST(TemporaryPathFor, AddsTheWritersTextToTheWholeFileName) {
  const std::string suffix = ".12.00ff.tmp";
  const std::string long_name(NAME_MAX, 'n');
  struct Case {
    std::string path;
    std::string temporary;
  };
  const Case cases[] = {
      {"/c/snapshot.json", "/c/snapshot.json" + suffix},
      {"/h/.mirel_status_config.toml", "/h/.mirel_status_config.toml" + suffix},
      {"/x/data", "/x/data" + suffix},
      {"/dotted.dir/data", "/dotted.dir/data" + suffix},
      {"raw/owner@name.json", "raw/owner@name.json" + suffix},
      {"plain", "plain" + suffix},
      // Cut to fit the file-name limit, the folder untouched.
      {"/d/" + long_name, "/d/" + long_name.substr(suffix.size()) + suffix},
      {"/d/" + long_name.substr(suffix.size()), "/d/" + long_name.substr(suffix.size()) + suffix},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temporary_path_for(c.path, "12.00ff").string(), c.temporary) << c.path;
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
