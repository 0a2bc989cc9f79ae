#pragma once
// The processes a program under test started, found through /proc: for tests that end one
// of its helpers (the page's web process) as the system would.
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/testing/file.h"

namespace mirel::shell_testing {

/// The live processes below `root` (at any depth) whose program file is named `name`.
inline std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
  struct Entry {
    pid_t parent = 0;
    bool live = false;
    std::string program;
  };
  std::map<pid_t, Entry> table;
  std::error_code error;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid_text = dir.path().filename();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = mirel::testing::read_file(dir.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces, so read after its ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    const std::string cmdline = mirel::testing::read_file(dir.path() / "cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    table[std::stoi(pid_text)] =
        Entry{static_cast<pid_t>(std::atol(stat.c_str() + close + 4)), stat[close + 2] != 'Z',
              std::filesystem::path(argv0).filename().string()};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, entry] : table) {
    if (!entry.live || entry.program != name) continue;
    for (pid_t up = entry.parent; up > 1 && table.contains(up); up = table[up].parent) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace mirel::shell_testing
