/*
 * Writes straight to the descriptor with no buffer in between, so there is nothing to flush.
 */
#include "mirel/fetch/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirel {

// A short write resumes where it stopped and EINTR retries; any other error stops with strerror's
// text.
bool FdSink::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace mirel
