/*
 * Builds lowercase text for whole-word matching with ICU. UTF-8 input is converted to UTF-16, then
 * each non-ASCII character is lowercased on its own, and the result goes to MatchTextBuilder. The
 * builder keeps word characters and collapses each run of other characters into a single blank.
 * lowercase_text instead lowercases a whole string at once with the root locale.
 */
#include "match_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace mirel {
namespace {

constexpr const char* ROOT_LOCALE = "";

// Ill-formed UTF-8 sequences are replaced with U+FFFD instead of failing, so the throw covers only
// other ICU failures.
std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) {
    throw std::runtime_error("UTF-8 to UTF-16 conversion failed");
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The unchecked append macro needs a valid code point and room for it; U8_MAX_LENGTH bytes hold
// any single code point.
void append_utf8(std::string& out, UChar32 c) {
  std::array<std::uint8_t, U8_MAX_LENGTH> bytes{};
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes.data(), length, c);
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U16_NEXT(text.data(), i, length, c);
    append_utf8(out, c);
  }
  return out;
}

// Lowercasing can lengthen text; for example, U+0130 becomes 'i' plus a combining dot. The buffer
// starts 8 units longer than the input; on overflow, ICU reports the needed length, and the buffer
// is resized and the call retried.
std::u16string lowercase_utf16(std::u16string_view text) {
  std::u16string out(text.size() + 8, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                     static_cast<std::int32_t>(text.size()), ROOT_LOCALE, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) {
      throw std::runtime_error("lowercase mapping failed");
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

// The apostrophe counts as a word character, so "don't" stays one word. Letters and decimal,
// letter and other numbers also count as word characters.
bool is_word_character(UChar32 c) {
  if (c == U'\'' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

class MatchTextBuilder {
 public:
  // The builder starts with a leading blank and at_separator_ set, so separators at the start of
  // the input add nothing more.
  MatchTextBuilder() { text_ += ' '; }

  void add(UChar32 c) {
    if (c == 0x60 || c == 0x2019) c = U'\'';  // apostrophes as people type them
    if (is_word_character(c)) {
      append_utf8(text_, c);
      at_separator_ = false;
    } else if (!at_separator_) {
      text_ += ' ';
      at_separator_ = true;
    }
  }

  // Adds the closing blank only if the text does not already end in one; for example, "Fix:
  // Crash!" becomes " fix crash ".
  std::string finish() && {
    if (!at_separator_) text_ += ' ';
    return std::move(text_);
  }

 private:
  std::string text_;
  bool at_separator_ = true;
};

}  // namespace

std::string lowercase_text(std::string_view text) {
  return to_utf8(lowercase_utf16(to_utf16(text)));
}

// Title and labels are joined with blanks, which the builder treats as separators; for example,
// "Bug" with {"UI", "Crash"} becomes " bug ui crash ".
std::string build_match_text(std::string_view title, const std::vector<std::string>& labels) {
  std::string joined(title);
  joined += ' ';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += labels[i];
  }

  const std::u16string units = to_utf16(joined);
  MatchTextBuilder builder;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(units.size());
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U16_NEXT(units.data(), i, length, c);
    // The ASCII fast path folds only A–Z, which matches root-locale lowercasing for ASCII and
    // avoids an ICU call per character.
    if (c < 0x80) {
      builder.add((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
      continue;
    }
    // Each character is mapped on its own, so no context rule applies.
    const std::u16string lower = lowercase_utf16(
        std::u16string_view(units.data() + start, static_cast<std::size_t>(i - start)));
    std::int32_t j = 0;
    const auto lower_length = static_cast<std::int32_t>(lower.size());
    while (j < lower_length) {
      UChar32 mapped = 0;
      U16_NEXT(lower.data(), j, lower_length, mapped);
      builder.add(mapped);
    }
  }
  return std::move(builder).finish();
}

}  // namespace mirel
