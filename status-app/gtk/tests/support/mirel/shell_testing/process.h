#pragma once
// Child processes for tests that drive desktop programs: started with an environment of
// the test's own, ended when their owner goes, holding none of the test's descriptors.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mirel/shell_testing/patience.h"
#include "mirel/testing/file.h"

namespace mirel::shell_testing {

/// Environment entries "NAME=value".
using Environment = std::vector<std::string>;

class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
  Process& operator=(Process&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(status_, other.status_);
    return *this;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  /// Starts `argv` with exactly `env`, standard input from /dev/null and both outputs into
  /// `log` (appended). `pass_fd`, when given, becomes the child's descriptor 3. The child
  /// gets no other descriptor: what the test inherited from its runner (CTest's output
  /// pipe, a log it writes) must not stay open in a program that may outlive the test, or
  /// whoever reads that pipe waits for its end as long as the program lives.
  static Process start(const std::vector<std::string>& argv, const Environment& env,
                       const std::string& log = "/dev/null", int pass_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, pass_fd >= 0 ? 4 : 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group: stop() ends its children too
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    Process process;
    const int error =
        posix_spawnp(&process.pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return process;
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  /// The exit status once the process has ended within `patience` (128 + the signal for
  /// one killed by a signal), else nothing.
  std::optional<int> wait(std::chrono::milliseconds patience) {
    if (status_) return status_;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid_ = -1;
        return status_;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= give_up) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  /// Asks the process group to end, then makes it: what is left of the group once its
  /// leader has gone (a helper that ignored the request) is killed too.
  void stop() {
    if (pid_ <= 0) return;
    const pid_t group = pid_;
    ::kill(-group, SIGTERM);
    (void)wait(std::chrono::seconds(10));
    ::kill(-group, SIGKILL);
    if (pid_ > 0) (void)wait(kPatience);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/// Runs a command to its end; its standard output, and its exit status.
struct CommandOutput {
  int status = -1;
  std::string out;
};

inline CommandOutput run_command(const std::vector<std::string>& argv, const Environment& env,
                                 const std::string& scratch,
                                 std::chrono::milliseconds patience = kPatience) {
  ::unlink(scratch.c_str());
  Process process = Process::start(argv, env, scratch);
  CommandOutput output;
  if (auto status = process.wait(patience)) output.status = *status;
  output.out = mirel::testing::read_file(scratch);
  return output;
}

/// Waits until `ready` holds, asking again now and then; false when `patience` ran out.
template <class Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds patience = kPatience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace mirel::shell_testing
