#pragma once
// Programs a benchmark starts as a shell would (no shell in between), and waits for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirel::testing {

/// Starts `argv` with `env` as its whole environment and standard input from /dev/null.
/// Standard output goes to `out` and standard error to `err`, each a file made anew; an
/// empty path is /dev/null, and `err` equal to `out` shares its file. Throws when the
/// program cannot be started.
inline pid_t spawn_program(std::vector<std::string> argv, std::vector<std::string> env,
                           const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<char*> argv_ptrs;
  for (auto& a : argv) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (auto& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  const auto open_output = [](posix_spawn_file_actions_t& actions, int fd,
                              const std::filesystem::path& path) {
    if (path.empty()) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  open_output(actions, 1, out);
  if (!err.empty() && err == out) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    open_output(actions, 2, err);
  }
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

/// Waits for a started program: its wait status, and what it used when `usage` is given.
inline int wait_for_program(pid_t pid, rusage* usage = nullptr) {
  int status = 0;
  ::wait4(pid, &status, 0, usage);
  return status;
}

}  // namespace mirel::testing
