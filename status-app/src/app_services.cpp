#include <unistd.h>

#include <cerrno>
#include <string>

#include "mirel/app/app.h"
#include "mirel/app/poll_loop.h"
#include "mirel/app/shell_open.h"
#include "mirel/github/token.h"

namespace mirel::app {
namespace {

// One write per line, so that lines from different threads do not interleave.
void write_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // standard error is gone: nowhere left to tell
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

AppServices AppServices::system() {
  return AppServices{
      .clock = now_utc,
      .steady_clock = [] { return std::chrono::steady_clock::now(); },
      .find_token = [](const Config& config) { return resolve_token(config); },
      .connect = [](std::string token) { return GitHubClient::create(std::move(token)); },
      .open_target = shell_open,
      .error_line = write_error_line,
      .start_poller = start_poll_thread,
  };
}

}  // namespace mirel::app
