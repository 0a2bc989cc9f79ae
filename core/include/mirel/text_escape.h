#pragma once
// Text from outside the program shown on one line: its control characters become
// visible escapes, so that it can neither forge a line nor move a terminal's cursor.
#include <cstddef>
#include <string>
#include <string_view>

namespace mirel {

/// True for the control characters: U+0000..U+001F, U+007F and U+0080..U+009F.
[[nodiscard]] bool is_control_character(char32_t c);

/// True when `text` holds a control character, Unicode white space (the plain space
/// included) or bytes that are not UTF-8: text that cannot pass as one word.
[[nodiscard]] bool has_control_or_white_space(std::string_view text);

/// `text` with every control character written as an escape: a backslash as "\\", line
/// feed, carriage return and tab as "\n", "\r" and "\t", the other controls below
/// U+0080 and the bytes that are not UTF-8 as "\xNN", the controls U+0080..U+009F as
/// "\u{NN}" (hex digits in lower case). Everything else, spaces included, is kept.
[[nodiscard]] std::string escape_control_characters(std::string_view text);

/// What fits of the escaped text in `max_bytes`: never cut inside a character or an
/// escape. `complete` is false when some of `text` was left out.
struct EscapedText {
  std::string text;
  bool complete = true;
};
[[nodiscard]] EscapedText escape_control_characters(std::string_view text, std::size_t max_bytes);

}  // namespace mirel
