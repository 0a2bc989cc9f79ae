#include "mirel/app/shell_open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mirel/testing/env.h"
#include "mirel/testing/file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel::app {
namespace {

using mirel::testing::read_file;
using mirel::testing::TempDir;
using mirel::testing::write_file;

// A folder on PATH holding an xdg-open that writes its arguments, each ended by a NUL
// byte, to $MIREL_TEST_RECORD, the whole record appearing at once.
class FakeXdgOpen : public ::testing::Test {
 protected:
  FakeXdgOpen() {
    const auto program = dir / "bin" / "xdg-open";
    write_file(program,
               "#!/bin/sh\n"
               "printf '%s\\0' \"$@\" > \"$MIREL_TEST_RECORD.part\"\n"
               "exec /bin/mv \"$MIREL_TEST_RECORD.part\" \"$MIREL_TEST_RECORD\"\n");
    ::chmod(program.c_str(), 0755);
    mirel::testing::set_env("PATH", (dir / "bin").c_str());
    mirel::testing::set_env("MIREL_TEST_RECORD", record.c_str());
  }

  // The arguments the program received; empty when it never wrote them.
  std::vector<std::string> received() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> args;
    const std::string bytes = read_file(record);
    for (std::size_t start = 0; start < bytes.size();) {
      const auto end = bytes.find('\0', start);
      args.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

  TempDir dir;
  std::filesystem::path record = dir / "argv";
  mirel::testing::SavedEnv saved_path{"PATH"};
  mirel::testing::SavedEnv saved_record{"MIREL_TEST_RECORD"};
};

bool has_no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(FakeXdgOpen, TheTargetArrivesAsOneLiteralArgument) {
  const std::string target =
      "https://github.com/o/r?a=1&b=2;echo $HOME|cat>x `id` \"q\" 'q' %PATH% ^& \\ \n*";
  ASSERT_TRUE(shell_open(target));
  EXPECT_THAT(received(), ::testing::ElementsAre(target));
}

TEST_F(FakeXdgOpen, NoChildIsLeftToReap) {
  ASSERT_TRUE(shell_open("https://github.com/"));
  // Nothing of ours is left to reap, neither while the program runs nor after.
  EXPECT_TRUE(has_no_child_left());
  EXPECT_THAT(received(), ::testing::ElementsAre("https://github.com/"));
  EXPECT_TRUE(has_no_child_left());
}

TEST_F(FakeXdgOpen, AMissingProgramIsAnError) {
  mirel::testing::set_env("PATH", (dir / "empty").c_str());
  const auto opened = shell_open("https://github.com/");
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), ::testing::HasSubstr("xdg-open"));
}

}  // namespace
}  // namespace mirel::app
