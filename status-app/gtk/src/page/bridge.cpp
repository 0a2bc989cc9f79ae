#include "page/bridge.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <utility>

namespace mirel::app::gtk {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, ResizeEdge>, 8> kEdges{{
    {"North", ResizeEdge::North},
    {"NorthEast", ResizeEdge::NorthEast},
    {"East", ResizeEdge::East},
    {"SouthEast", ResizeEdge::SouthEast},
    {"South", ResizeEdge::South},
    {"SouthWest", ResizeEdge::SouthWest},
    {"West", ResizeEdge::West},
    {"NorthWest", ResizeEdge::NorthWest},
}};

constexpr std::array<std::pair<std::string_view, WindowRequest::Op>, 4> kWindowOps{{
    {"show", WindowRequest::Op::Show},
    {"hide", WindowRequest::Op::Hide},
    {"setFocus", WindowRequest::Op::SetFocus},
    {"setAlwaysOnTop", WindowRequest::Op::SetAlwaysOnTop},
}};

// Text for an error message: a JSON string shows as its contents, anything else as JSON.
std::string shown(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Whether the arrays and objects of `text` nest deeper than `limit`. Brackets inside
// strings do not count; for text that is not JSON the answer does not matter, as the
// parser refuses it anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<BridgeRequest, std::string> parse_invoke(const json& message) {
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return fail(std::string("bad bridge message: invoke needs a command name"));
  }
  InvokeRequest request{command->get<std::string>(), json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      return fail("the arguments of " + request.command + " must be a JSON object");
    }
    request.args = *args;
  }
  return request;
}

Result<BridgeRequest, std::string> parse_window_op(WindowRequest::Op op, const json& message) {
  WindowRequest request{op, false};
  if (op == WindowRequest::Op::SetAlwaysOnTop) {
    auto on = message.find("on");
    if (on == message.end() || !on->is_boolean()) {
      return fail(std::string("setAlwaysOnTop needs on: true or false"));
    }
    request.on = on->get<bool>();
  }
  return request;
}

}  // namespace

Result<ResizeEdge, std::string> parse_resize_edge(std::string_view name) {
  for (const auto& [edge_name, edge] : kEdges) {
    if (edge_name == name) return edge;
  }
  return fail("unknown resize edge " + std::string(name));
}

Result<BridgeRequest, std::string> parse_bridge_message(std::string_view text) {
  if (text.size() > MAX_MESSAGE_BYTES) {
    return fail(fmt::format("bad bridge message: longer than {} bytes", MAX_MESSAGE_BYTES));
  }
  // Checked before parsing: the request keeps a copy of the arguments, and copying a
  // value recurses once per level of nesting.
  if (nests_deeper_than(text, MAX_MESSAGE_DEPTH)) {
    return fail(fmt::format("bad bridge message: nested deeper than {} levels", MAX_MESSAGE_DEPTH));
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return fail(std::string("bad bridge message: not a JSON object"));
  }
  auto kind_it = message.find("kind");
  if (kind_it == message.end() || !kind_it->is_string()) {
    return fail(std::string("bad bridge message: no request kind"));
  }
  const auto kind = kind_it->get<std::string>();
  if (kind == "invoke") return parse_invoke(message);
  if (kind == "startDrag") return StartDragRequest{};
  if (kind == "toggleMaximize") return ToggleMaximizeRequest{};
  if (kind == "startResize") {
    auto edge = message.find("edge");
    if (edge == message.end()) return fail(std::string("startResize needs an edge"));
    if (!edge->is_string()) return fail("unknown resize edge " + shown(*edge));
    auto parsed = parse_resize_edge(edge->get<std::string>());
    if (!parsed) return fail(parsed.error());
    return StartResizeRequest{*parsed};
  }
  for (const auto& [name, op] : kWindowOps) {
    if (name == kind) return parse_window_op(op, message);
  }
  return fail("unknown bridge request " + kind);
}

CommandReply checked_command_reply(std::string_view command, std::optional<CommandReply> reply) {
  if (!reply) return fail("unknown command " + std::string(command));
  if (reply->has_value() && !json::accept(**reply)) {
    return fail("the reply of " + std::string(command) + " is not JSON");
  }
  return std::move(*reply);
}

std::string script_string_literal(std::string_view text) {
  // A JSON string is a script string literal; invalid UTF-8 becomes U+FFFD rather than
  // failing, so the literal is always well formed.
  const std::string quoted =
      json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script grammars.
    if (quoted[i] == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
        (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
      out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += quoted[i];
    }
  }
  return out;
}

namespace {

// Refuses a payload that is not exactly one JSON value, so nothing but data reaches the page.
ShellResult check_payload(std::string_view event, std::string_view json_payload) {
  if (json::accept(json_payload)) return {};
  return fail("the payload of " + std::string(event) + " is not one JSON value");
}

}  // namespace

std::size_t piece_end(std::string_view text, std::size_t start, std::size_t piece_bytes) {
  const std::size_t rest = text.size() - std::min(start, text.size());
  // A piece holds at least one character, of up to four bytes.
  std::size_t end = start + std::min(std::max(piece_bytes, std::size_t{4}), rest);
  while (end > start + 1 && end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return end;
}

std::string reply_piece_script(std::uint64_t id, std::size_t index, std::string_view piece) {
  return "window.__mirelReplyPiece(" + std::to_string(id) + ", " + std::to_string(index) + ", " +
         script_string_literal(piece) + ");";
}

Result<std::string, std::string> emit_script(std::string_view event,
                                             std::string_view json_payload) {
  if (auto checked = check_payload(event, json_payload); !checked) return fail(checked.error());
  // The payload travels as a string and the page parses it with JSON.parse, so it arrives
  // exactly as JSON means it (an object literal would, for one, treat "__proto__" apart).
  return "window.__mirelEmit(" + script_string_literal(event) + ", " +
         script_string_literal(json_payload) + ");";
}

Result<std::vector<std::string>, std::string> emit_scripts(std::string_view event,
                                                           std::string_view json_payload,
                                                           std::size_t piece_bytes) {
  // A piece holds at least one character, of up to four bytes.
  if (json_payload.size() <= piece_bytes || piece_bytes < 4) {
    auto script = emit_script(event, json_payload);
    if (!script) return fail(script.error());
    return std::vector<std::string>{std::move(*script)};
  }
  if (auto checked = check_payload(event, json_payload); !checked) return fail(checked.error());
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start < json_payload.size();) {
    const std::size_t end = piece_end(json_payload, start, piece_bytes);
    pieces.push_back(json_payload.substr(start, end - start));
    start = end;
  }
  const std::string head = "window.__mirelEmitPiece(" + script_string_literal(event) + ", ";
  const std::string count = ", " + std::to_string(pieces.size()) + ", ";
  std::vector<std::string> scripts;
  scripts.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    scripts.push_back(head + std::to_string(i) + count + script_string_literal(pieces[i]) + ");");
  }
  return scripts;
}

}  // namespace mirel::app::gtk
