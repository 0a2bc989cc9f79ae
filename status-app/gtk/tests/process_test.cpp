// The child processes desktop tests start (an X server, a window manager, the program
// under test) against the runner that waits for the test's output to end.
#include "mirel/shell_testing/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "mirel/shell_testing/patience.h"
#include "mirel/testing/temp_dir.h"

extern char** environ;

namespace mirel::shell_testing {
namespace {

Environment own_environment() {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

/// What descriptor `fd` of process `pid` refers to ("pipe:[1234]", a path), or "".
std::string target(pid_t pid, int fd) {
  std::error_code error;
  const auto link = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? std::string() : link.string();
}

/// The descriptors of process `pid` that refer to `what`. (The program may open files of
/// its own while it starts, so only what it refers to tells whether it inherited it.)
std::set<int> descriptors_to(pid_t pid, const std::string& what) {
  std::set<int> numbers;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (target(pid, fd) == what) numbers.insert(fd);
  }
  return numbers;
}

// A pipe as a test inherits it from its runner (CTest reads the test's output from one):
// open across exec, as inherited descriptors are.
class InheritedPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(ends_), 0); }
  void TearDown() override {
    for (int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  /// Whether the reader sees the end of the pipe once the test has let go of its writing
  /// end, within a generous bound.
  bool reader_sees_the_end() {
    ::close(ends_[1]);
    ends_[1] = -1;
    pollfd readable{ends_[0], POLLIN, 0};
    char byte = 0;
    return ::poll(&readable, 1, static_cast<int>(kPatience.count() * 1000)) == 1 &&
           ::read(ends_[0], &byte, 1) == 0;
  }

  int ends_[2] = {-1, -1};
};

TEST_F(InheritedPipe, AStartedProgramThatLivesOnDoesNotHoldIt) {
  Process child = Process::start({"sleep", "600"}, own_environment());
  // The runner would wait for the end of the test's output as long as the child lives.
  const std::string pipe = target(::getpid(), ends_[1]);
  EXPECT_EQ(descriptors_to(child.pid(), pipe), std::set<int>{}) << pipe;
  EXPECT_TRUE(reader_sees_the_end());
}

TEST_F(InheritedPipe, APassedDescriptorArrivesAsThreeAndNoneOfTheTestsOthers) {
  int passed[2];
  ASSERT_EQ(::pipe2(passed, O_CLOEXEC), 0);
  Process child = Process::start({"sleep", "600"}, own_environment(), "/dev/null", passed[1]);
  const std::string passed_pipe = target(::getpid(), passed[1]);
  ::close(passed[1]);
  ::close(passed[0]);
  EXPECT_EQ(descriptors_to(child.pid(), passed_pipe), std::set<int>{3}) << passed_pipe;
  const std::string pipe = target(::getpid(), ends_[1]);
  EXPECT_EQ(descriptors_to(child.pid(), pipe), std::set<int>{}) << pipe;
  EXPECT_TRUE(reader_sees_the_end());
}

/// Whether process `pid` is gone (or only waits to be reaped by whoever adopted it).
bool gone(pid_t pid) {
  const std::string stat = mirel::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

TEST(ProcessStop, EndsWhatIsLeftOfTheGroupWhenTheLeaderGoesFirst) {
  mirel::testing::TempDir dir;
  const auto pid_file = dir / "helper.pid";
  // The leader ends on the request to end; its helper ignores it.
  Process leader = Process::start(
      {"sh", "-c", "(trap '' TERM; exec sleep 600) & echo $! > " + pid_file.string() + "; wait"},
      own_environment());
  ASSERT_TRUE(eventually(
      [&] { return mirel::testing::read_file(pid_file).find('\n') != std::string::npos; }));
  const pid_t helper = std::stoi(mirel::testing::read_file(pid_file));
  leader.stop();
  EXPECT_TRUE(eventually([&] { return gone(helper); }));
  if (!gone(helper)) ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace mirel::shell_testing
