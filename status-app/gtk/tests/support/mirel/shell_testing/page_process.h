#pragma once
// The page's web process of a program under test, ended as the system's out-of-memory
// killer would, and what the program's control socket tells of it.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "mirel/shell_testing/control_client.h"
#include "mirel/shell_testing/process.h"
#include "mirel/shell_testing/process_tree.h"

namespace mirel::shell_testing {

inline constexpr const char* kWebProcess = "WebKitWebProcess";
/// Restarts in a row the program allows before it gives the page up.
inline constexpr int kPageRestartsInARow = 3;

/// The "page" part of the window report; an empty object when there is none.
inline nlohmann::json page_health(ControlClient& control) {
  const nlohmann::json page =
      control.window().value("value", nlohmann::json::object()).value("page", nlohmann::json());
  return page.is_object() ? page : nlohmann::json::object();
}

/// Whether the page has loaded and answers through its bridge.
inline bool page_answers(ControlClient& control) {
  return control
             .eval("return document.readyState === 'complete' && typeof mirelNative === 'object'")
             .value("value", nlohmann::json(false)) == true;
}

/// The web process below `program` of a page that has loaded and answers, once there is one
/// not among `gone`; 0 when none comes (the program gave the page up). Killed while WebKit
/// is still starting it, a web process takes the whole program down with it; a page that
/// answers is past that.
inline pid_t running_web_process(ControlClient& control, pid_t program,
                                 const std::vector<pid_t>& gone) {
  pid_t found = 0;
  (void)eventually([&] {
    if (page_health(control).value("given_up", false)) return true;
    if (!page_answers(control)) return false;
    for (pid_t pid : descendants_named(program, kWebProcess)) {
      if (std::find(gone.begin(), gone.end(), pid) == gone.end()) found = pid;
    }
    return found != 0;
  });
  return found;
}

/// Kills the page's web process each time it is back, until the program stops starting
/// it (or one more time than it should); the processes killed.
inline std::vector<pid_t> kill_page_until_given_up(ControlClient& control, pid_t program) {
  std::vector<pid_t> killed;
  while (killed.size() <= static_cast<std::size_t>(kPageRestartsInARow) + 1) {
    const pid_t pid = running_web_process(control, program, killed);
    if (pid == 0 || ::kill(pid, SIGKILL) != 0) break;
    killed.push_back(pid);
  }
  return killed;
}

}  // namespace mirel::shell_testing
