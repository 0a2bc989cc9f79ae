/*
 * Answers page commands by name: dispatch_command picks a handler, each handler checks its JSON
 * arguments through argument, and the reply is JSON text, the literal null or an error text naming
 * the command. An unknown name gives nothing, so the caller can tell it from a refusal;
 * page_log_line escapes and bounds what the page logs.
 */
#include "mirel/app/commands.h"

#include <fmt/core.h>

#include "mirel/app/actions.h"
#include "mirel/app/meta.h"
#include "mirel/app/window.h"
#include "mirel/snapshot.h"
#include "mirel/text_escape.h"

namespace mirel::app {
namespace {

// The JSON text of null, the reply of every command with nothing to return.
const std::string NULL_REPLY = "null";

// The argument `key` of `command`, or the refusal naming both.
Result<const nlohmann::json*, std::string> argument(const nlohmann::json& args,
                                                    std::string_view command, std::string_view key,
                                                    nlohmann::json::value_t type,
                                                    std::string_view type_name) {
  // Arguments that are not an object count as a missing key: args = [] for open_url gives "command
  // open_url needs the argument `url` (a string)".
  const auto found = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || found == args.end()) {
    return fail(fmt::format("command {} needs the argument `{}` ({})", command, key, type_name));
  }
  // Types must match exactly: a number 1 for set_always_on_top's `on` is refused as "number", not
  // read as true.
  if (found->type() != type) {
    return fail(fmt::format("command {}: argument `{}` must be {}, not {}", command, key, type_name,
                            found->type_name()));
  }
  return &*found;
}

Result<std::string, std::string> string_argument(const nlohmann::json& args,
                                                 std::string_view command, std::string_view key) {
  auto value = argument(args, command, key, nlohmann::json::value_t::string, "a string");
  if (!value) return fail(std::move(value.error()));
  return (*value)->get<std::string>();
}

Result<bool, std::string> bool_argument(const nlohmann::json& args, std::string_view command,
                                        std::string_view key) {
  auto value = argument(args, command, key, nlohmann::json::value_t::boolean, "a boolean");
  if (!value) return fail(std::move(value.error()));
  return (*value)->get<bool>();
}

// Turns a result without a value into the null reply or its error text.
CommandReply null_or(const Result<void, std::string>& outcome) {
  if (!outcome) return fail(outcome.error());
  return NULL_REPLY;
}

// Only addresses passing is_github_web_address reach the desktop's opener.
CommandReply open_url(App& app, const nlohmann::json& args) {
  auto url = string_argument(args, "open_url", "url");
  if (!url) return fail(std::move(url.error()));
  // Escaped, never cut: the refusal shows exactly what was refused, on one line.
  if (!is_github_web_address(*url)) {
    return fail("refusing to open " + escape_control_characters(*url));
  }
  return null_or(app.services.open_target(*url));
}

CommandReply set_always_on_top(App& app, const nlohmann::json& args) {
  const auto on = bool_argument(args, "set_always_on_top", "on");
  if (!on) return fail(on.error());
  apply_always_on_top(app, *on);
  return NULL_REPLY;
}

CommandReply hide_window(App& app) {
  if (auto window = app.shell.window(MAIN_WINDOW)) (void)window->hide();
  return NULL_REPLY;
}

// The window first appears once the page says it is ready, unless the configuration sets
// start_hidden.
CommandReply window_ready(App& app) {
  const bool start_hidden = app.state.config.lock()->window.start_hidden;
  if (!start_hidden) {
    if (auto window = app.shell.window(MAIN_WINDOW)) show_main_window(app, *window);
  }
  return NULL_REPLY;
}

CommandReply log(App& app, const nlohmann::json& args) {
  const auto message = string_argument(args, "log", "msg");
  if (!message) return fail(message.error());
  app.report(page_log_line(*message));
  return NULL_REPLY;
}

CommandReply quit(App& app) {
  // The window's latest moves are written here, before the exit, instead of waiting for the poll
  // thread's next pass.
  save_window_state(app);
  // Only queues the end of the loop, so this reply still reaches the page.
  app.shell.exit(0);
  return NULL_REPLY;
}

}  // namespace

std::string page_log_line(std::string_view message) {
  constexpr std::string_view prefix = "[ui] ";
  const std::string all_bytes = fmt::format(" [cut: message of {} bytes]", message.size());
  // The line end is written after the line.
  const std::size_t room = PAGE_LOG_LINE_MAX_BYTES - 1 - prefix.size();
  EscapedText shown = escape_control_characters(message, room);
  // When the escaped message does not fit, it is escaped again into less room, so a note such as "
  // [cut: message of 5000 bytes]" still fits in the line.
  if (!shown.complete) {
    shown = escape_control_characters(message, room - all_bytes.size());
    shown.text += all_bytes;
  }
  return std::string(prefix) + shown.text;
}

std::optional<CommandReply> dispatch_command(App& app, std::string_view name,
                                             const nlohmann::json& args) {
  if (name == "get_meta") return meta_to_json(build_meta(app));
  // Written out after the lock is released, from the value as it was: as publish_snapshot.
  if (name == "get_snapshot") return snapshot_to_json(*app.state.snapshot.share());
  if (name == "refresh_now") {
    request_refresh(app.state);
    return NULL_REPLY;
  }
  if (name == "open_url") return open_url(app, args);
  if (name == "set_always_on_top") return set_always_on_top(app, args);
  if (name == "hide_window") return hide_window(app);
  // A configuration path that cannot be found and an opener that cannot start both come back as
  // the error text.
  if (name == "open_config") return null_or(open_config_file(app));
  if (name == "window_ready") return window_ready(app);
  if (name == "log") return log(app, args);
  if (name == "quit") return quit(app);
  return std::nullopt;
}

}  // namespace mirel::app
