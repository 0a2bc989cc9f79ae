#pragma once
// How long tests on a desktop of their own wait for what they expect.
#include <chrono>

namespace mirel::shell_testing {

/// The bound of every wait for something a desktop program is expected to do. Generous on
/// purpose: the processors may all be busy with other work. Each wait ends as soon as what
/// it waits for has happened, so only a test that is failing anyway waits this long.
inline constexpr std::chrono::seconds kPatience{120};

}  // namespace mirel::shell_testing
