#pragma once
// The page side of the bridge speaks in small JSON messages; this is their native reading,
// and the script that carries an event the other way. Nothing here touches GTK or WebKit.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirel/app/shell.h"
#include "window_drag.h"

namespace mirel::app::gtk {

/// The page runs one of the program's commands.
struct InvokeRequest {
  std::string command;
  nlohmann::json args;  // always an object
};
struct StartDragRequest {};
struct ToggleMaximizeRequest {};
struct StartResizeRequest {
  ResizeEdge edge = ResizeEdge::SouthEast;
};
/// The window operations the page may ask for besides dragging and resizing.
struct WindowRequest {
  enum class Op { Show, Hide, SetFocus, SetAlwaysOnTop };
  Op op = Op::Show;
  bool on = false;  // SetAlwaysOnTop only
};

using BridgeRequest = std::variant<InvokeRequest, StartDragRequest, ToggleMaximizeRequest,
                                   StartResizeRequest, WindowRequest>;

/// The deepest nesting of arrays and objects a page message may hold. The commands need
/// three levels; a value far deeper would exhaust the stack of any recursive copy or print.
inline constexpr std::size_t MAX_MESSAGE_DEPTH = 64;
/// The longest page message read, in bytes: commands are small, and what the page sends
/// is read whole into memory.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{8} << 20;

/// Reads one message of the page; the error is the text the page's promise rejects with.
/// A message longer than MAX_MESSAGE_BYTES or nested deeper than MAX_MESSAGE_DEPTH is
/// refused before it is parsed.
[[nodiscard]] Result<BridgeRequest, std::string> parse_bridge_message(std::string_view text);

/// The edge named `name` ("North", ..., "SouthEast"), exactly as written.
[[nodiscard]] Result<ResizeEdge, std::string> parse_resize_edge(std::string_view name);

/// The reply to a command, checked: what the page receives must be one JSON value.
[[nodiscard]] CommandReply checked_command_reply(std::string_view command,
                                                 std::optional<CommandReply> reply);

/// The script that hands `json_payload` to the page's listeners of `event`. Refuses a
/// payload that is not exactly one JSON value, so nothing but data can reach the page.
[[nodiscard]] Result<std::string, std::string> emit_script(std::string_view event,
                                                           std::string_view json_payload);

/// The largest piece, in bytes of JSON text, of a payload that `emit_scripts` splits.
inline constexpr std::size_t EMIT_PIECE_BYTES = std::size_t{1} << 20;

/// The scripts that hand `json_payload` to the page's listeners of `event`, to be run one
/// after the other: `emit_script`'s one script when the payload fits in `piece_bytes`, else
/// the payload in pieces of at most that many bytes. The page reads each piece in a task of
/// its own, so it can answer the user between them, and calls its listeners once the last
/// one is in. Refuses what `emit_script` refuses.
[[nodiscard]] Result<std::vector<std::string>, std::string> emit_scripts(
    std::string_view event, std::string_view json_payload,
    std::size_t piece_bytes = EMIT_PIECE_BYTES);

/// Where the piece of `text` that begins at `start` ends: at most `piece_bytes` further
/// (at least one character), never inside a character, so that each piece is a string of
/// its own.
[[nodiscard]] std::size_t piece_end(std::string_view text, std::size_t start,
                                    std::size_t piece_bytes);

/// The script that hands the page piece `index` of the reply gathered under `id`. A reply
/// longer than EMIT_PIECE_BYTES comes in such pieces, run one after the other, and the
/// message's own answer is then the number `id`: the page's bridge takes the gathered text
/// in its place. A piece out of turn (the page reloaded halfway) drops what was gathered.
[[nodiscard]] std::string reply_piece_script(std::uint64_t id, std::size_t index,
                                             std::string_view piece);

/// `text` as a script string literal, also safe where U+2028 and U+2029 end a line.
[[nodiscard]] std::string script_string_literal(std::string_view text);

}  // namespace mirel::app::gtk
