#pragma once
// The native side of the page's commands.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/app/app.h"
#include "mirel/app/shell.h"

namespace mirel::app {

/// The longest line the page's `log` command writes, its line end included: a write of
/// at most PIPE_BUF (4,096 bytes on Linux) to a pipe is never interleaved with another,
/// so the page's lines stay whole beside the program's own wherever standard error goes,
/// and a runaway page cannot fill the log with megabyte lines.
inline constexpr std::size_t PAGE_LOG_LINE_MAX_BYTES = 4096;

/// The line the `log` command writes for `message`: "[ui] " and the message with its
/// control characters escaped; a message too long for PAGE_LOG_LINE_MAX_BYTES is cut
/// between characters and ends with " [cut: message of N bytes]".
[[nodiscard]] std::string page_log_line(std::string_view message);

/// Runs the command `name` (matched exactly) with its argument object and gives its
/// one reply; nothing for a name it does not know. A missing argument or one of the
/// wrong JSON type is refused with a text naming the argument and the command.
[[nodiscard]] std::optional<CommandReply> dispatch_command(App& app, std::string_view name,
                                                           const nlohmann::json& args);

}  // namespace mirel::app
