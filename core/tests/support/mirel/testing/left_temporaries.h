#pragma once
// What the sweep of temporaries judges a left file by: its writer's process id and the
// file's age.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace mirel::testing {

/// The id of a process that has ended and been reaped: no process has it now, as for
/// a writer that died or one in another PID namespace or on another machine.
inline pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) throw std::runtime_error("fork failed");
  return pid;
}

/// Dates the file's last change `age` back from now.
inline void set_age(const std::filesystem::path& file, std::chrono::minutes age) {
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

}  // namespace mirel::testing
