#include "mirel/text_escape.h"

#include <fmt/core.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "mirel/unicode.h"

namespace mirel {
namespace {

// The escape of one character or stray byte, or empty when it stands as it is.
std::string escape_of(std::string_view piece, std::int32_t c) {
  // A negative c is U8_NEXT's sign of an ill-formed sequence; piece then holds the bytes it
  // skipped, each written as two hex digits, so a lone 0xFF byte becomes \xff.
  if (c < 0) {
    std::string bytes;
    for (const char byte : piece)
      bytes += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
    return bytes;
  }
  switch (c) {
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (!is_control_character(static_cast<char32_t>(c))) return {};
  return c < 0x80 ? fmt::format("\\x{:02x}", c) : fmt::format("\\u{{{:02x}}}", c);
}

}  // namespace

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control_or_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // Text too long for ICU's 32-bit offsets is answered with true without being scanned.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return true;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    // An ill-formed sequence counts as a hit just as a control or white-space character does.
    if (c < 0 || is_control_character(static_cast<char32_t>(c)) ||
        is_white_space(static_cast<char32_t>(c))) {
      return true;
    }
  }
  return false;
}

std::string escape_control_characters(std::string_view text) {
  return escape_control_characters(text, std::string_view::npos).text;
}

EscapedText escape_control_characters(std::string_view text, std::size_t max_bytes) {
  EscapedText out;
  out.text.reserve(std::min(text.size(), max_bytes));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's offsets are 32-bit; longer text is taken in the first 2 GiB only, and then
  // reported as incomplete.
  const auto length = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), static_cast<std::size_t>(INT32_MAX)));
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    const std::string_view piece =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
    const std::string escape = escape_of(piece, c);
    const std::string_view shown = escape.empty() ? piece : std::string_view(escape);
    // Comparing against the remaining room instead of summing sizes keeps a max_bytes of npos from
    // overflowing. A piece is never split: an escape that does not fit ends the text.
    if (shown.size() > max_bytes - out.text.size()) {
      out.complete = false;
      return out;
    }
    out.text += shown;
  }
  // Also false when the text was cut at INT32_MAX bytes, even though everything read was shown.
  out.complete = static_cast<std::size_t>(length) == text.size();
  return out;
}

}  // namespace mirel
