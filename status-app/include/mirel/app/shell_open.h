#pragma once
// Opening a web address or a file with the desktop's default program.
#include <string>

#include "mirel/result.h"

namespace mirel::app {

/// Starts `xdg-open` (found through PATH, no shell in between) with `target` as its one
/// argument and does not wait for it; the child is never left as a zombie. The error
/// text when it cannot be started.
[[nodiscard]] Result<void, std::string> shell_open(const std::string& target);

}  // namespace mirel::app
