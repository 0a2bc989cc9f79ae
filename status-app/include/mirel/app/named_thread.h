#pragma once
// Threads that show their job in the system's process listings.
#include <functional>
#include <string>

#include "mirel/result.h"

namespace mirel::app {

/// Starts a detached thread named `name` (at most 15 bytes) running `body`; the
/// system's text when it cannot be started.
[[nodiscard]] Result<void, std::string> start_named_thread(std::string name,
                                                           std::function<void()> body);

}  // namespace mirel::app
