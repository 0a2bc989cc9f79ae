#include "json_contents.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace mirel::json {

namespace {

using detail::Cursor;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The place of the byte at `offset` as the first pass reports it once it has read that
// byte; no line feed lies between the cursor's line start and `offset`.
Position place_of(const Cursor& cursor, std::size_t offset) {
  if (cursor.text[offset] == '\n') {
    return {cursor.line + 1, 0};
  }
  return {cursor.line, offset + 1 - cursor.line_start};
}

void skip_space(Cursor& cursor) {
  const std::string_view text = cursor.text;
  while (cursor.offset < text.size() && is_space(text[cursor.offset])) {
    if (text[cursor.offset] == '\n') {
      ++cursor.line;
      cursor.line_start = cursor.offset + 1;
    }
    ++cursor.offset;
  }
}

// The closing quote of the string whose opening quote is at `open`. A checked string
// holds no line feed.
std::size_t string_close(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  for (;;) {
    const char c = text[i];
    if (c == '"') {
      return i;
    }
    i += c == '\\' ? 2 : 1;
  }
}

// Moves the cursor from a container's opening bracket to its closing one, and gives how
// many values it holds.
std::size_t skip_container(Cursor& cursor) {
  const std::string_view text = cursor.text;
  std::size_t depth = 0;
  std::size_t commas = 0;
  bool empty = true;
  for (std::size_t i = cursor.offset;; ++i) {
    switch (text[i]) {
      case '"':
        empty = empty && depth != 1;
        i = string_close(text, i);
        break;
      case '{':
      case '[':
        empty = empty && depth != 1;
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) {
          cursor.offset = i;
          return empty ? 0 : commas + 1;
        }
        break;
      case ',':
        commas += depth == 1 ? 1 : 0;
        break;
      case '\n':
        ++cursor.line;
        cursor.line_start = i + 1;
        break;
      case ' ':
      case '\t':
      case '\r':
        break;
      default:
        empty = empty && depth != 1;
        break;
    }
  }
}

// Takes the one scalar nlohmann reads from a single token, for the numbers and escaped
// strings whose reading is left to it, so that they come out as the first pass saw them.
class ScalarReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit ScalarReader(Value& value) : value_(value) {}

  bool null() { return false; }
  bool boolean(bool /*b*/) { return false; }
  bool number_integer(number_integer_t n) {
    value_.kind = Value::Kind::Signed;
    value_.signed_number = n;
    return true;
  }
  bool number_unsigned(number_unsigned_t n) {
    value_.kind = Value::Kind::Unsigned;
    value_.unsigned_number = n;
    return true;
  }
  bool number_float(number_float_t d, const string_t& /*text*/) {
    value_.kind = Value::Kind::Float;
    value_.float_number = d;
    return true;
  }
  bool string(string_t& s) {
    value_.kind = Value::Kind::String;
    value_.text = std::move(s);
    return true;
  }
  bool binary(binary_t& /*bytes*/) { return false; }
  bool start_object(std::size_t /*size*/) { return false; }
  bool key(string_t& /*k*/) { return false; }
  bool end_object() { return false; }
  bool start_array(std::size_t /*size*/) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t /*byte*/, const std::string& /*token*/,
                   const nlohmann::json::exception& /*ex*/) {
    return false;
  }

 private:
  Value& value_;
};

void read_with_nlohmann(std::string_view token, Value& value) {
  ScalarReader reader(value);
  if (!nlohmann::json::sax_parse(token.data(), token.data() + token.size(), &reader)) {
    throw std::logic_error("a checked JSON token did not read again");
  }
}

// A string token, quotes included: as it is when nothing is escaped.
std::string read_string(std::string_view token) {
  const std::string_view inside = token.substr(1, token.size() - 2);
  if (inside.find('\\') == std::string_view::npos) {
    return std::string(inside);
  }
  Value value;
  read_with_nlohmann(token, value);
  return std::move(value.text);
}

template <class Number>
bool read_integer(std::string_view token, Number& out) {
  const auto [stop, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && stop == token.data() + token.size();
}

// Integers in range as the lexer reads them (strtoll or strtoull); the rest, floating
// point, by the lexer itself.
void read_number(std::string_view token, Value& value) {
  if (token.find_first_of(".eE") == std::string_view::npos) {
    if (token.front() == '-') {
      if (read_integer(token, value.signed_number)) {
        value.kind = Value::Kind::Signed;
        return;
      }
    } else if (read_integer(token, value.unsigned_number)) {
      value.kind = Value::Kind::Unsigned;
      return;
    }
  }
  value.signed_number = 0;
  value.unsigned_number = 0;
  read_with_nlohmann(token, value);
}

// Reads the value that starts at the cursor into `value` and moves the cursor past it.
void read_value(Cursor& cursor, Value& value) {
  value = Value{};
  const std::string_view text = cursor.text;
  const std::size_t start = cursor.offset;
  std::size_t last = start;  // a scalar's last byte
  switch (text[start]) {
    case '{':
    case '[': {
      value.at = place_of(cursor, start);
      Cursor first = cursor;
      first.offset = start + 1;
      const std::size_t count = skip_container(cursor);
      const std::size_t inside = cursor.offset - first.offset;
      value.end = place_of(cursor, cursor.offset);
      ++cursor.offset;
      if (text[start] == '{') {
        value.kind = Value::Kind::Object;
        value.members = Members(first, count, inside);
      } else {
        value.kind = Value::Kind::Array;
        value.elements = Elements(first, count, inside);
      }
      return;
    }
    case '"':
      last = string_close(text, start);
      value.kind = Value::Kind::String;
      value.text = read_string(text.substr(start, last - start + 1));
      break;
    case 't':
      last = start + 3;
      value.kind = Value::Kind::Bool;
      value.boolean = true;
      break;
    case 'f':
      last = start + 4;
      value.kind = Value::Kind::Bool;
      break;
    case 'n':
      last = start + 3;
      break;
    default: {
      std::size_t stop = start;
      while (stop < text.size() && is_number_byte(text[stop])) {
        ++stop;
      }
      last = stop - 1;
      read_number(text.substr(start, stop - start), value);
      break;
    }
  }
  value.at = place_of(cursor, last);
  value.end = value.at;
  cursor.offset = last + 1;
}

// Moves past the white space and, for all but a container's first value, the comma
// before the next value.
void skip_to_next(Cursor& cursor, bool first) {
  skip_space(cursor);
  if (!first) {
    ++cursor.offset;
    skip_space(cursor);
  }
}

}  // namespace

namespace detail {

void read_next(Cursor& cursor, bool first, Value& out) {
  skip_to_next(cursor, first);
  read_value(cursor, out);
}

void read_next(Cursor& cursor, bool first, Member& out) {
  skip_to_next(cursor, first);
  const std::size_t close = string_close(cursor.text, cursor.offset);
  out.key = read_string(cursor.text.substr(cursor.offset, close - cursor.offset + 1));
  out.key_at = place_of(cursor, close);
  cursor.offset = close + 1;
  skip_space(cursor);
  ++cursor.offset;  // the colon
  skip_space(cursor);
  read_value(cursor, out.value);
}

}  // namespace detail

Value read_checked_document(std::string_view text) {
  Cursor cursor{text};
  skip_space(cursor);
  Value value;
  read_value(cursor, value);
  return value;
}

}  // namespace mirel::json
