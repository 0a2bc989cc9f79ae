#include "mirel/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace mirel {
namespace {

// Decodes the scalar value starting at `i`; advances `i`. Returns a negative value
// for an ill-formed sequence (and advances past the maximal bad subpart).
UChar32 next_scalar(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto offset = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, offset, length, c);
  i = static_cast<std::size_t>(offset);
  return c;
}

}  // namespace

bool is_white_space(char32_t c) {
  // The ASCII ones spare a table lookup for the common case.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const UChar32 c = next_scalar(text, next);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_leading_white_space(text);
  // A byte below 0x80 is always a character of its own, so text that ends in ASCII
  // is trimmed from the end without decoding the rest.
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80) {
    if (!is_white_space(static_cast<unsigned char>(text.back()))) return text;
    text.remove_suffix(1);
  }
  // Walk forwards, remembering where the last non-white character ended.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = next_scalar(text, i);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) end = i;
  }
  return text.substr(0, end);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const UChar32 c = next_scalar(bytes, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (next_scalar(bytes, i) < 0) return false;
  }
  return true;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    next_scalar(text, i);
    ++count;
  }
  return count;
}

}  // namespace mirel
