/*
 * Formats JSON text. format_json_float lays out shortest round-trip digits, append_json_string
 * quotes and escapes, and JsonWriter appends tokens to out_. The writer keeps a stack,
 * has_elements_, with one flag per open container. Every key, value and opening bracket goes
 * through before_value, which writes the separating comma and, in Indented style, a newline with
 * indentation. A key sets after_key_, so the value that follows gets neither. begin and end calls
 * must balance, because close reads the top of the stack. take hands out the text and resets the
 * state for the next document.
 */
#include "mirel/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "mirel/unicode.h"

namespace mirel {

namespace {

// 24 bytes hold any 64-bit integer, which has at most 20 digits plus a sign.
template <class Int>
void append_integer(std::string& out, Int n) {
  std::array<char, 24> buf{};
  const auto result = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  out.append(buf.data(), result.ptr);
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(s.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
        break;
    }
  }
  out.append(s.data() + run_start, s.size() - run_start);
}

}  // namespace

// Worked examples: 0.0 comes from "0e+00", giving digits "0" and point 1, so the output is "0.0".
// Negative zero gives "-0.0".
std::string format_json_float(double d) {
  // std::to_chars gives the shortest round-trip digits; only their layout is ours.
  std::array<char, 32> buf{};
  const auto result =
      std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(result.ptr - buf.data()));

  std::string out;
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  std::string digits;
  while (pos < sci.size() && sci[pos] != 'e') {
    if (sci[pos] != '.') {
      digits += sci[pos];
    }
    ++pos;
  }
  // sci[pos] == 'e'; the exponent has a sign and at least two digits.
  const int exponent = std::atoi(sci.data() + pos + 1);
  const int length = static_cast<int>(digits.size());
  // The value is 0.DIGITS times ten to the power of `point`.
  const int point = exponent + 1;

  // Whole numbers up to 16 digits are padded with zeros; for example, 100 comes from "1e+02",
  // giving digits "1" and point 3, so the output is "100.0".
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    // For example, 1234.5 comes from "1.2345e+03", giving digits "12345" and point 4, so the
    // output is "1234.5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    // For example, 0.001 comes from "1e-03", giving point -2, so the output is "0." plus "00" plus
    // "1".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Large or tiny values keep exponent form; for example, 1e-7 has point -6, which is outside
    // -5..16, so the output is "1e-7", and 1e20 gives "1e20".
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    append_integer(out, exponent);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  if (is_valid_utf8(s)) {
    append_escaped(out, s);
  } else {
    // Raw invalid bytes would make the whole document unreadable.
    append_escaped(out, utf8_lossy(s));
  }
  out += '"';
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  has_elements_.push_back(false);
}

// The newline comes only when the container had elements, so an empty container prints as {} or []
// even in Indented style. The flag is popped first, so the closing bracket is indented to the
// parent's level.
void JsonWriter::close(char bracket) {
  const bool had_elements = has_elements_.back();
  has_elements_.pop_back();
  if (had_elements && style_ == Style::Indented) {
    newline_and_indent();
  }
  out_ += bracket;
}

// before_value writes the comma before the key, and after_key_ then stops the member's value from
// getting a second comma or newline.
void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += style_ == Style::Indented ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void JsonWriter::value(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void JsonWriter::value(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

// JSON has no infinity or NaN, so non-finite doubles are written as null.
void JsonWriter::value(double d) {
  before_value();
  if (std::isfinite(d)) {
    out_ += format_json_float(d);
  } else {
    out_ += "null";
  }
}

void JsonWriter::value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::value(Time t) {
  before_value();
  out_ += '"';
  out_ += format_time(t);
  out_ += '"';
}

std::string JsonWriter::take() {
  std::string text = std::move(out_);
  out_.clear();
  has_elements_.clear();
  after_key_ = false;
  return text;
}

// A top-level value, with an empty stack, gets no separator. Each later value in the same
// container gets a comma, and setting the flag marks that the container now has elements.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_elements_.empty()) {
    return;
  }
  if (has_elements_.back()) {
    out_ += ',';
  }
  has_elements_.back() = true;
  if (style_ == Style::Indented) {
    newline_and_indent();
  }
}

// Indents two spaces per open container; for example, a member of a top-level object starts on a
// new line after 2 spaces.
void JsonWriter::newline_and_indent() {
  out_ += '\n';
  out_.append(has_elements_.size() * 2, ' ');
}

void write_rate_limit_remaining(JsonWriter& writer, std::optional<std::uint64_t> remaining) {
  writer.member("rate_limit_remaining", remaining);
}

}  // namespace mirel
