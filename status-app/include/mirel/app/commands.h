#pragma once
// The native side of the page's commands.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "mirel/app/app.h"
#include "mirel/app/shell.h"

namespace mirel::app {

/// Runs the command `name` (matched exactly) with its argument object and gives its
/// one reply; nothing for a name it does not know. A missing argument or one of the
/// wrong JSON type is refused with a text naming the argument and the command.
[[nodiscard]] std::optional<CommandReply> dispatch_command(App& app, std::string_view name,
                                                           const nlohmann::json& args);

}  // namespace mirel::app
