#pragma once
// Small Unicode helpers shared by the configuration reader, the urgency scorer and
// the token search.
#include <string>
#include <string_view>

namespace mirel {

/// True for the Unicode White_Space characters.
[[nodiscard]] bool is_white_space(char32_t c);

/// Removes Unicode White_Space at both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

/// Removes Unicode White_Space at the start of UTF-8 text.
[[nodiscard]] std::string_view trim_leading_white_space(std::string_view text);

/// Decodes bytes as UTF-8, replacing invalid sequences with U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

/// True when the bytes are valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// Full Unicode lowercase mapping of UTF-8 text with the root locale's rules
/// (context-aware: final sigma), whatever the process locale says.
[[nodiscard]] std::string lowercase_text(std::string_view text);

/// Number of Unicode scalar values in valid UTF-8 text.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

}  // namespace mirel
