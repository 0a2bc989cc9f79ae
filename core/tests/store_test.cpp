/*
 * Exercises the store's file functions through their visible results on disk. write_atomic
 * replaces a file whole by writing a temporary named by temporary_path_for. It may sweep older
 * temporaries that parse_temporary_name reads back and that TemporaryTargets covers. create_atomic
 * only ever makes a missing file, and read_whole_file refuses anything past a byte limit.
 * store_error_message words each StoreError kind. Each fixture gets a TempDir of its own, and
 * names_in lists that folder so a test can show that no temporary was left behind.
 */
#include "mirel/store.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "mirel/testing/file.h"
#include "mirel/testing/file_size_limit.h"
#include "mirel/testing/left_temporaries.h"
#include "mirel/testing/odd_files.h"
#include "mirel/testing/oversized_file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

using testing::ended_process;
using testing::read_file;
using testing::set_age;
using testing::write_file;

// The names in a folder, sorted: shows any temporary file left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  // Sorting makes the list independent of the order the directory iterator yields, so it can be
  // compared with a Names literal.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// temp_ is declared before dir_ on purpose: members are initialised in declaration order, and dir_
// reads temp_.path().
class WriteAtomic : public ::testing::Test {
 protected:
  const testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

// The old content is longer than the new one, so a plain overwrite in place that did not truncate
// would leave a tail; the empty write then shows an empty file still exists afterwards.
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
  // 3 MiB plus 7 bytes is not a multiple of any power-of-two chunk; i * 131 % 251 gives values
  // from 0 to 250, e.g. 0, 131, 11 for i = 0, 1, 2, so NUL and high bytes are both written.
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const auto target = dir_ / "big.bin";
  ASSERT_TRUE(write_atomic(target, bytes).has_value());
  EXPECT_EQ(read_file(target), bytes);
}

TEST_F(WriteAtomic, CreatesMissingParentFolders) {
  // Three folder levels are missing here, and all must be created before the temporary can be.
  const auto target = dir_ / "cache" / "raw" / "owner@name.json";
  ASSERT_TRUE(write_atomic(target, "{}").has_value());
  EXPECT_EQ(read_file(target), "{}");
}

TEST_F(WriteAtomic, FilesLeftAtTemporaryNamesOfLiveWritersNeitherHinderNorAreTouched) {
  // Left by a crash of an older version, and a live writer's file in the making:
  // neither is ours to reuse or to remove.
  const auto target = dir_ / ".mirel_status_state.toml";
  // A name in an older naming scheme: write_atomic must neither reuse nor delete it.
  write_file(dir_ / ".mirel_status_state.tmp", "stale half-written bytes from a crash");
  // This process's own id is live, so this temporary stands for a writer still at work.
  const auto other = temporary_path_for(target, ::getpid(), 0x0123456789abcdef);
  write_file(other, "another writer's bytes");
  ASSERT_TRUE(write_atomic(target, "x = 1\n").has_value());
  EXPECT_EQ(read_file(target), "x = 1\n");
  EXPECT_EQ(read_file(dir_ / ".mirel_status_state.tmp"), "stale half-written bytes from a crash");
  EXPECT_EQ(read_file(other), "another writer's bytes");
  // Three entries: the target, the stale file and the live writer's temporary.
  EXPECT_EQ(names_in(dir_).size(), 3u);
}

TEST_F(WriteAtomic, FailuresNameTheTargetAndLeaveItAsItWas) {
  // A folder at the target: everything up to the rename succeeds.
  const auto folder = dir_ / "snapshot.json";
  // Renaming a file onto a non-empty directory fails, so only the last step of write_atomic goes
  // wrong.
  fs::create_directory(folder);
  write_file(folder / "inside", "kept");
  auto onto_folder = write_atomic(folder, "new");
  ASSERT_FALSE(onto_folder.has_value());
  ASSERT_TRUE(std::holds_alternative<StoreError::Io>(onto_folder.error().kind));
  // The message is the target path, a colon and the system's text for the failure.
  EXPECT_EQ(store_error_message(onto_folder.error()), folder.string() + ": Is a directory");
  EXPECT_EQ(read_file(folder / "inside"), "kept");
  // The temporary, fully written before the rename failed, is gone too.
  EXPECT_EQ(names_in(dir_), Names{"snapshot.json"});

  // A write cut short, as on a full disk: the target keeps its old content.
  const auto target = dir_ / "state.toml";
  write_file(target, "old");
  {
    // Within this scope a file may not grow past 4 bytes, so the 14-byte content fails with "File
    // too large"; the limit ends with the scope before the target is read.
    const testing::FileSizeLimit limit(4);
    auto cut_short = write_atomic(target, "new and longer");
    ASSERT_FALSE(cut_short.has_value());
    EXPECT_EQ(store_error_message(cut_short.error()), target.string() + ": File too large");
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir_), (Names{"snapshot.json", "state.toml"}));

  // A file where a parent folder should be: the error still names the target.
  write_file(dir_ / "plain", "file");
  // "plain" is a regular file, so the missing "raw" folder below it cannot be made.
  const auto under_file = dir_ / "plain" / "raw" / "x.json";
  auto no_parent = write_atomic(under_file, "new");
  ASSERT_FALSE(no_parent.has_value());
  const auto& io = std::get<StoreError::Io>(no_parent.error().kind);
  EXPECT_EQ(io.path, under_file.string());
  EXPECT_FALSE(io.source.empty());
  // The source holds only the system's own text, with no "os error" wording added.
  EXPECT_EQ(io.source.find("os error"), std::string::npos) << io.source;
}

TEST_F(WriteAtomic, WritesIntoTheCurrentFolderForABareFileName) {
  // The working folder is restored before any ASSERT, which returns early; otherwise a failure
  // would leave the process inside a folder that TempDir then removes.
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
  // Worked cases: 0666 less umask 022 gives 0644, and less 077 gives 0600. owner_only (0600) is
  // unchanged by 022. The umask-0 row shows DEFAULT_FILE_PERMS itself is 0666.
  const Case cases[] = {
      {022, DEFAULT_FILE_PERMS, fs::perms(0644)}, {0, DEFAULT_FILE_PERMS, fs::perms(0666)},
      {077, DEFAULT_FILE_PERMS, fs::perms(0600)}, {0, owner_only, fs::perms(0600)},
      {022, owner_only, fs::perms(0600)},
  };
  const auto target = dir_ / "file.toml";
  for (const auto& c : cases) {
    // Each case must create a fresh file, since a file already present keeps its own mode, as the
    // next test shows.
    fs::remove(target);
    const mode_t previous = ::umask(c.umask);
    auto written = write_atomic(target, "x", c.asked);
    ::umask(previous);
    // The umask was restored on the line before, so an early return from the ASSERT cannot leak
    // the test's umask.
    ASSERT_TRUE(written.has_value()) << store_error_message(written.error());
    EXPECT_EQ(fs::status(target).permissions(), c.expected) << std::oct << c.umask;
  }
}

TEST_F(WriteAtomic, AReplacedFileKeepsTheModeItsOwnerGaveIt) {
  // A private file must not come back readable by others (0644 under the usual umask).
  const auto target = dir_ / ".mirel_status_state.toml";
  // None of these is 0644, which a new file gets under umask 022, so a mode equal to the old one
  // shows it was carried over; 0604 also separates group from other bits.
  for (const auto mode : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
    write_file(target, "old");
    fs::permissions(target, mode);
    const mode_t previous = ::umask(022);
    auto written = write_atomic(target, "new");
    ::umask(previous);
    ASSERT_TRUE(written.has_value()) << store_error_message(written.error());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), mode) << std::oct << static_cast<int>(mode);
  }
}

TEST_F(WriteAtomic, TargetWithTheLongestNameAFolderAllows) {
  // A target of NAME_MAX characters leaves no room for a suffix, so its temporary must use a
  // shortened name or creating it would fail.
  const auto target = dir_ / std::string(NAME_MAX, 'n');
  ASSERT_TRUE(write_atomic(target, "long").has_value());
  EXPECT_EQ(read_file(target), "long");
  EXPECT_EQ(names_in(dir_), Names{target.filename()});
}

// Four writers, each many times with content of its own that a torn or mixed write
// would show, and a reader that must only ever see one writer's whole content.
std::string writer_content(int writer) {
  // For example, writer 2 writes "writer 2\n" followed by 32768 'c' characters; a mixed or partial
  // file would match no writer.
  return "writer " + std::to_string(writer) + "\n" + std::string(32 * 1024, char('a' + writer));
}

// 4 writers by 150 writes each gives 600 replacements of one target.
constexpr int WRITERS = 4;
constexpr int WRITES_EACH = 150;

// Whole-string equality, so a prefix or a blend of two writers' bytes is rejected.
bool is_whole_content_of_a_writer(const std::string& text) {
  for (int writer = 0; writer < WRITERS; ++writer) {
    if (text == writer_content(writer)) return true;
  }
  return false;
}

TEST_F(WriteAtomic, ThreadsReplacingOneTargetAtOnceAllSucceed) {
  const auto target = dir_ / "raw" / "owner@name.json";
  // Written first so the reader's very first read already finds one writer's whole content.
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
    // writer is captured by value because the loop variable changes before the thread runs.
    writers.emplace_back([&, writer] {
      const std::string content = writer_content(writer);
      for (int i = 0; i < WRITES_EACH; ++i) {
        if (!write_atomic(target, content)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // The reader is stopped only after every writer has joined, so it watches the whole run.
  writing = false;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);
  EXPECT_TRUE(is_whole_content_of_a_writer(read_file(target)));
  // No temporary from any of the 600 writes is left in the folder.
  EXPECT_EQ(names_in(dir_ / "raw"), Names{"owner@name.json"});
}

TEST_F(WriteAtomic, ProcessesReplacingOneTargetAtOnceAllSucceed) {
  const auto target = dir_ / "raw" / "owner@name.json";
  std::vector<pid_t> children;
  for (int writer = 0; writer < WRITERS; ++writer) {
    // Each child is a separate process, so the writers' temporaries carry different process ids.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string content = writer_content(writer);
      // The child exits with _exit so it skips the test framework's cleanup copied from the
      // parent. Its exit status keeps only 8 bits, so the count is capped at 100 and a count such
      // as 256 cannot wrap to 0.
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
    // The parent checks each child in turn: it must have exited normally with a status of 0 failed
    // writes.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes of process " << pid;
  }
  EXPECT_TRUE(is_whole_content_of_a_writer(read_file(target)));
  EXPECT_EQ(names_in(dir_ / "raw"), Names{"owner@name.json"});
}

TEST(TemporaryPathFor, AddsTheWritersMarkToTheWholeFileName) {
  // The mark is ".mirel.", the writer id, the value as 16 lowercase hex digits and ".tmp". For
  // writer 12 and 0xff it is 30 characters, appended to the whole file name, dots and all.
  const std::string suffix = ".mirel.12.00000000000000ff.tmp";
  const std::string long_name(NAME_MAX, 'n');
  struct Case {
    std::string path;
    std::string temporary;
  };
  // The long cases show the trimming. A 255-character name is cut by 30 characters to 225, so name
  // plus mark is exactly NAME_MAX. A 225-character name already fits and is kept whole.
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
    const auto temporary = temporary_path_for(c.path, 12, 0xff);
    EXPECT_EQ(temporary.string(), c.temporary) << c.path;
    // Parsing the produced file name must give back the writer id it was built with.
    const auto parsed = parse_temporary_name(temporary.filename().string());
    ASSERT_TRUE(parsed.has_value()) << c.path;
    EXPECT_EQ(parsed->writer, 12) << c.path;
  }
}

TEST(TemporaryWriter, KnowsOnlyThisProgramsNaming) {
  struct Case {
    std::string name;
    std::optional<pid_t> writer;
  };
  // The cases show what parses. The id must be decimal, positive, without a sign or leading zero,
  // and fit a pid_t. The value must be exactly 16 lowercase hex digits, and the name must end in
  // ".tmp" exactly.
  const Case cases[] = {
      {"snapshot.json.mirel.4321.0123456789abcdef.tmp", 4321},
      {".mirel.1.ffffffffffffffff.tmp", 1},
      // An older version's names, other programs' and near misses are not ours.
      {"snapshot.json.4321.0123456789abcdef.tmp", std::nullopt},
      {"snapshot.tmp", std::nullopt},
      {"snapshot.json.mirel.4321.0123456789ABCDEF.tmp", std::nullopt},
      {"snapshot.json.mirel.4321.0123456789abcde.tmp", std::nullopt},
      {"snapshot.json.mirel.4321.0123456789abcdef.tmp~", std::nullopt},
      {"snapshot.json.mirel..0123456789abcdef.tmp", std::nullopt},
      {"snapshot.json.mirel.0.0123456789abcdef.tmp", std::nullopt},
      {"snapshot.json.mirel.012.0123456789abcdef.tmp", std::nullopt},
      {"snapshot.json.mirel.-5.0123456789abcdef.tmp", std::nullopt},
      {"snapshot.json.mirel.99999999999999999999.0123456789abcdef.tmp", std::nullopt},
      {"snapshot.json.mirel.12x.0123456789abcdef.tmp", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_temporary_name(c.name);
    EXPECT_EQ(parsed ? std::optional<pid_t>(parsed->writer) : std::nullopt, c.writer) << c.name;
  }
}

using std::chrono::minutes;

// Ages around the bounds, far enough from them that a slow test cannot cross one.
constexpr minutes FRESH{0};
// Each bound is offset by a margin: 10 minutes around the abandoned age and 60 around the stale
// age.
constexpr minutes BEFORE_ABANDONED = ABANDONED_TEMPORARY_AGE - minutes(10);
constexpr minutes AFTER_ABANDONED = ABANDONED_TEMPORARY_AGE + minutes(10);
constexpr minutes BEFORE_STALE = STALE_TEMPORARY_AGE - minutes(60);
constexpr minutes AFTER_STALE = STALE_TEMPORARY_AGE + minutes(60);

// removed is whether one write_atomic of snapshot.json deletes the temporary built from name,
// writer and age.
struct SweepCase {
  std::string name;
  // Ended: no process of that id exists here.
  enum class Writer { Ended, Live } writer;
  minutes age;
  bool removed;
};

// Gives the framework the case's name to print on failure instead of a dump of its bytes.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class SweepingTemporaries : public ::testing::TestWithParam<SweepCase> {
 protected:
  const testing::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

TEST_P(SweepingTemporaries, RemovesOnlyTheTargetsAbandonedOnes) {
  const SweepCase& c = GetParam();
  // Live cases use this process's own id, which certainly exists while the test runs.
  const pid_t writer = c.writer == SweepCase::Writer::Ended ? ended_process() : ::getpid();
  const auto left = temporary_path_for(dir_ / "snapshot.json", writer, 0xfeed);
  write_file(left, "half a snapshot");
  set_age(left, c.age);
  // Never swept: not a regular file, another program's naming, or the temporary of
  // another file in the folder, however old and whoever wrote it.
  fs::create_directory(temporary_path_for(dir_ / "snapshot.json", ended_process(), 1));
  write_file(dir_ / "other.4321.0123456789abcdef.tmp", "another program's");
  const auto another_target = temporary_path_for(dir_ / "thesis.docx", ended_process(), 2);
  write_file(another_target, "a look-alike");
  // Older than the stale age with an ended writer, yet it belongs to thesis.docx and not to the
  // file written.
  set_age(another_target, AFTER_STALE);

  ASSERT_TRUE(write_atomic(dir_ / "snapshot.json", "{}").has_value());
  EXPECT_EQ(fs::exists(left), !c.removed);
  EXPECT_TRUE(fs::exists(another_target));
  // Five entries before the write: the target, left, the directory, the other program's file and
  // another_target; one fewer when left is swept.
  EXPECT_EQ(names_in(dir_).size(), c.removed ? 4u : 5u);
}

// The table shows the rule. An ended writer's temporary goes once it is past the abandoned age. A
// live writer's stays until it is past the stale age. Nothing fresh is removed.
INSTANTIATE_TEST_SUITE_P(
    WriteAtomic, SweepingTemporaries,
    ::testing::Values(
        SweepCase{"EndedWriterFresh", SweepCase::Writer::Ended, FRESH, false},
        SweepCase{"EndedWriterBeforeTheBound", SweepCase::Writer::Ended, BEFORE_ABANDONED, false},
        SweepCase{"EndedWriterAfterTheBound", SweepCase::Writer::Ended, AFTER_ABANDONED, true},
        SweepCase{"EndedWriterOverADay", SweepCase::Writer::Ended, AFTER_STALE, true},
        SweepCase{"LiveWriterFresh", SweepCase::Writer::Live, FRESH, false},
        SweepCase{"LiveWriterAfterTheBound", SweepCase::Writer::Live, AFTER_ABANDONED, false},
        SweepCase{"LiveWriterUnderADay", SweepCase::Writer::Live, BEFORE_STALE, false},
        SweepCase{"LiveWriterOverADay", SweepCase::Writer::Live, AFTER_STALE, true}),
    [](const auto& info) { return info.param.name; });

// Runs `sweep` in a child process inside a PID namespace of its own, where no process
// of this one's namespace can be seen; false when no such namespace can be made here.
bool sweep_from_another_pid_namespace(const std::function<void()>& sweep) {
  // Sentinel exit code that tells "no namespace" apart from a failed sweep (1) and success (0).
  constexpr int NO_NAMESPACE = 77;
  const pid_t outer = ::fork();
  if (outer == 0) {
    // unshare with CLONE_NEWPID places only processes forked afterwards in the new namespace, so
    // the sweep must run in a second child.
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(NO_NAMESPACE);
    // The first child after unshare is the namespace's first process.
    const pid_t inner = ::fork();
    if (inner == 0) {
      sweep();
      ::_exit(0);
    }
    int status = 0;
    // Any failure to fork, wait for or cleanly end the inner child becomes exit status 1.
    if (inner < 0 || ::waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) ::_exit(1);
    ::_exit(WEXITSTATUS(status));
  }
  int status = 0;
  // Only a normal exit of the outer child gives a status to read; anything else is an error.
  if (outer < 0 || ::waitpid(outer, &status, 0) != outer || !WIFEXITED(status)) {
    throw std::runtime_error("the sweeping child failed");
  }
  if (WEXITSTATUS(status) == NO_NAMESPACE) return false;
  if (WEXITSTATUS(status) != 0) throw std::runtime_error("the sweeping child failed");
  return true;
}

TEST(SweepingTemporaries, AWriterInAnotherPidNamespaceKeepsItsFreshTemporary) {
  // This live process writes; the sweep runs where it cannot be seen, as a program in
  // a container sharing the home folder would.
  const testing::TempDir temp;
  const auto target = temp.path() / ".mirel_status_state.toml";
  // Both temporaries name this live process. From the other namespace that id cannot be seen, so
  // age alone must decide: the fresh one is kept and the old one goes.
  const auto fresh = temporary_path_for(target, ::getpid(), 1);
  const auto abandoned = temporary_path_for(target, ::getpid(), 2);
  write_file(fresh, "being written");
  write_file(abandoned, "left long ago");
  set_age(abandoned, AFTER_ABANDONED);
  const bool swept = sweep_from_another_pid_namespace([&] {
    // Targets are given as an exact list of file names, here one, with an empty suffix.
    remove_stale_temporaries(temp.path(), TemporaryTargets{{target.filename()}, {}});
  });
  // The tests run as root (scripts/test.sh), where a PID namespace can always be made.
  ASSERT_TRUE(swept) << "no new PID namespace could be made (unshare(CLONE_NEWPID) needs root)";
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(abandoned));
}

TEST(TemporaryTargets, CoverTheirOwnFilesOnly) {
  const std::string long_name(NAME_MAX, 'n');
  // Two kinds of TemporaryTargets: a list of exact names, or a suffix that any covered name must
  // end with.
  const TemporaryTargets home{{".mirel_status_config.toml", ".mirel_status_state.toml"}, {}};
  const TemporaryTargets raw{{}, ".json"};
  const TemporaryTargets long_target{{long_name}, {}};
  struct Case {
    std::string target;
    const TemporaryTargets* targets;
    bool covered;
  };
  // The cases show coverage matches the whole target name. ".json" alone is not covered by the
  // ".json" suffix, and ".bak" or a missing leading dot breaks a match.
  const Case cases[] = {
      {".mirel_status_config.toml", &home, true},
      {".mirel_status_state.toml", &home, true},
      {"thesis.docx", &home, false},
      {".mirel_status_state.toml.bak", &home, false},
      {"mirel_status_state.toml", &home, false},
      {"octo@alpha.json", &raw, true},
      {"octo@alpha.json.bak", &raw, false},
      {".json", &raw, false},
      {"notes.txt", &raw, false},
      // A name cut to fit the file-name limit still belongs to its target.
      {long_name, &long_target, true},
      {std::string(NAME_MAX, 'm'), &long_target, false},
  };
  for (const auto& c : cases) {
    // A seven-digit writer id, to show parsing is not limited to small ids.
    const auto temporary = temporary_path_for(c.target, 4242424, 0x0123456789abcdef);
    const std::string name = temporary.filename();
    const auto parsed = parse_temporary_name(name);
    ASSERT_TRUE(parsed.has_value()) << c.target;
    EXPECT_EQ(parsed->writer, 4242424);
    EXPECT_EQ(c.targets->covers(*parsed), c.covered) << c.target;
  }
}

TEST_F(WriteAtomic, AWriterThatSkipsTheSweepLeavesTheFolderAsItIs) {
  const auto left = temporary_path_for(dir_ / "c@d.json", ended_process(), 1);
  write_file(left, "{");
  set_age(left, AFTER_STALE);
  // FolderSweep::Skip keeps write_atomic to its own target; the later explicit sweep with a
  // ".json" suffix is what removes the stale temporary of an ended writer.
  ASSERT_TRUE(write_atomic(dir_ / "c@d.json", "{}", DEFAULT_FILE_PERMS, FolderSweep::Skip));
  EXPECT_TRUE(fs::exists(left));
  remove_stale_temporaries(dir_, TemporaryTargets{{}, ".json"});
  EXPECT_EQ(names_in(dir_), Names{"c@d.json"});
}

TEST_F(WriteAtomic, CreatingSweepsNothing) {
  const auto left = temporary_path_for(dir_ / "config.toml", ended_process(), 1);
  write_file(left, "half");
  set_age(left, AFTER_STALE);
  // create_atomic does not sweep, even an ended writer's temporary past the stale age.
  ASSERT_TRUE(create_atomic(dir_ / "config.toml", "x = 1\n", DEFAULT_FILE_PERMS).has_value());
  EXPECT_TRUE(fs::exists(left));
}

// Never waits, whatever stands at the path: the read runs on a thread of its own, and
// one that still waits after a generous bound is released and counts as blocked.
class ReadingAnOddEntry : public ::testing::TestWithParam<testing::OddEntry> {
 protected:
  const testing::TempDir temp_;
  // The path is only named; make_odd_entry places a non-regular entry there in each case.
  const fs::path at_ = temp_.path() / "snapshot.json";
};

TEST_P(ReadingAnOddEntry, FailsAtOnceWithTheReason) {
  testing::make_odd_entry(GetParam().kind, at_);
  // The outer result is empty when the call did not return in time; the inner one is the read
  // itself.
  const auto read = testing::call_within({at_}, [this] { return read_whole_file(at_, MiB); });
  ASSERT_TRUE(read.has_value()) << "the read waited on the file";
  ASSERT_FALSE(read->has_value()) << "read " << read->value().size() << " bytes";
  // Each kind of entry has its own expected error text.
  EXPECT_EQ(read->error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(ReadWholeFile, ReadingAnOddEntry,
                         ::testing::ValuesIn(testing::non_regular_entries()),
                         [](const auto& info) { return info.param.name; });

TEST(ReadWholeFile, FollowsALinkToARegularFile) {
  const testing::TempDir temp;
  write_file(temp.path() / "dotfiles" / "real.toml", "repos = []\n");
  fs::create_symlink(temp.path() / "dotfiles" / "real.toml", temp.path() / "link.toml");
  // A symbolic link is followed, and the regular file it leads to is read.
  EXPECT_EQ(read_whole_file(temp.path() / "link.toml", MiB), "repos = []\n");
}

// What a read gave: its error text, or how many bytes it read.
std::string outcome(const Result<std::string, std::string>& read) {
  // Folds a read into one string so a case can state success and failure alike.
  return read ? "read " + std::to_string(read->size()) + " bytes" : read.error();
}

TEST(ReadWholeFile, TakesAFileUpToItsLimitAndNoByteMore) {
  const testing::TempDir temp;
  const auto at = temp.path() / "file";
  struct Case {
    std::size_t size;
    std::uint64_t limit;
    std::string outcome;
  };
  // The limit is inclusive: a file of exactly limit bytes is read, and one byte more is refused.
  // For example, 16 passes and 17 fails at a limit of 16.
  const Case cases[] = {
      {0, 0, "read 0 bytes"},
      {1, 0, "file too large (more than 0 bytes)"},
      {16, 16, "read 16 bytes"},
      {17, 16, "file too large (more than 16 bytes)"},
      {KiB, KiB, "read 1024 bytes"},
      {KiB + 1, KiB, "file too large (more than 1 KiB)"},
      // Past the first read's chunk.
      {100 * KiB, 100 * KiB, "read 102400 bytes"},
      {100 * KiB + 1, 100 * KiB, "file too large (more than 100 KiB)"},
  };
  for (const auto& c : cases) {
    write_file(at, std::string(c.size, 'x'));
    EXPECT_EQ(outcome(read_whole_file(at, c.limit)), c.outcome) << c.size;
  }
}

TEST(ReadWholeFile, NamesTheLimitInTheLargestWholeUnit) {
  // 1536 is not a whole number of KiB, so it stays in bytes. 1024 GiB stays in GiB because no
  // larger unit is used.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {GiB, "1 GiB"},
      {256 * MiB, "256 MiB"},
      {64 * MiB, "64 MiB"},
      {MiB, "1 MiB"},
      {1536, "1536 bytes"} /* 1.5 KiB */,
      {3 * KiB, "3 KiB"},
      {1024 * GiB, "1024 GiB"},
  };
  for (const auto& [limit, size] : cases) {
    EXPECT_EQ(file_too_large_text(limit), "file too large (more than " + size + ")");
  }
}

// A file that claims a size within the limit but holds more (those of /proc claim
// none; a file may grow while it is read) is still refused, not read to its end.
TEST(ReadWholeFile, AFileHoldingMoreThanItClaimsIsStillBounded) {
  const fs::path claims_nothing = "/proc/self/maps";
  // The system reports this file's size as 0 although reading it yields bytes.
  ASSERT_EQ(fs::file_size(claims_nothing), 0u);
  const auto whole = read_whole_file(claims_nothing, MiB);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  // Over 64 bytes read, so a limit of 64 must trip even though the file claimed none.
  ASSERT_GT(whole->size(), 64u);
  EXPECT_EQ(outcome(read_whole_file(claims_nothing, 64)), "file too large (more than 64 bytes)");
}

class ReadingAnOversizedEntry : public ::testing::TestWithParam<testing::OversizedEntry> {
 protected:
  const testing::TempDir temp_;
  const fs::path at_ = temp_.path() / "snapshot.json";
};

TEST_P(ReadingAnOversizedEntry, FailsAtOnceNamingTheLimit) {
  testing::make_oversized_entry(GetParam(), at_);
  // Every oversized kind of entry is refused at a 1 GiB limit, with the same message.
  EXPECT_EQ(outcome(read_whole_file(at_, GiB)), "file too large (more than 1 GiB)");
}

INSTANTIATE_TEST_SUITE_P(ReadWholeFile, ReadingAnOversizedEntry,
                         ::testing::ValuesIn(testing::oversized_entries()),
                         [](const auto& info) { return info.param.name; });

// Creating never replaces: an entry of any kind at the path, even a link that leads
// nowhere, stays as it was.
class CreatingOverAnOddEntry : public ::testing::TestWithParam<testing::OddEntry> {
 protected:
  const testing::TempDir temp_;
  const fs::path at_ = temp_.path() / ".mirel_status_config.toml";
};

TEST_P(CreatingOverAnOddEntry, LeavesItInPlace) {
  testing::make_odd_entry(GetParam().kind, at_);
  // The entry is described before and after, so any change to its kind, target or content shows.
  const std::string before = testing::entry_description(at_);
  auto created = create_atomic(at_, "defaults", DEFAULT_FILE_PERMS);
  ASSERT_TRUE(created.has_value()) << store_error_message(created.error());
  // Success that holds false means nothing was created.
  EXPECT_FALSE(*created);
  EXPECT_EQ(testing::entry_description(at_), before);
}

INSTANTIATE_TEST_SUITE_P(CreateAtomic, CreatingOverAnOddEntry,
                         ::testing::ValuesIn(testing::odd_entries()),
                         [](const auto& info) { return info.param.name; });

TEST(CreateAtomic, CreatesAMissingFileOnlyOnce) {
  const testing::TempDir temp;
  const auto target = temp.path() / "sub" / "config.toml";
  auto created = create_atomic(target, "first", fs::perms(0600));
  ASSERT_TRUE(created.has_value()) << store_error_message(created.error());
  EXPECT_TRUE(*created);
  // The asked mode 0600 is kept because umask bits only ever remove access.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
  auto again = create_atomic(target, "second", fs::perms(0600));
  ASSERT_TRUE(again.has_value());
  // The second call reports false and leaves "first" in place, and no temporary remains in sub.
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(names_in(temp.path() / "sub"), Names{"config.toml"});
}

TEST(StoreErrorMessage, WordsEachKind) {
  // NoHome has fixed text, Io joins path and source with a colon, and Toml and Json are prefixed
  // "config: " and "cache: ".
  EXPECT_EQ(store_error_message({StoreError::NoHome{}}), "no home directory");
  EXPECT_EQ(store_error_message({StoreError::Io{"/h/x.json", "Permission denied"}}),
            "/h/x.json: Permission denied");
  EXPECT_EQ(store_error_message({StoreError::Toml{"TOML parse error at line 1, column 1\n"}}),
            "config: TOML parse error at line 1, column 1\n");
  EXPECT_EQ(store_error_message({StoreError::Json{"bad float"}}), "cache: bad float");
}

}  // namespace
}  // namespace mirel
