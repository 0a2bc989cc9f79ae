#include "json_check.h"

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>

#include "mirel/json_reader.h"

namespace mirel::json {

namespace {

constexpr std::size_t kMaxDepth = 128;

// Where the parser has read up to; shared by the two iterators nlohmann keeps.
struct ReadPlace {
  Position current;
};

// Walks the text for nlohmann's parser and counts lines and columns on the way,
// so that an error knows its place.
class PlaceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PlaceIterator(const char* p, ReadPlace* place) : p_(p), place_(place) {}

  reference operator*() const { return *p_; }
  PlaceIterator& operator++() {
    if (*p_ == '\n') {
      ++place_->current.line;
      place_->current.column = 0;
    } else {
      ++place_->current.column;
    }
    ++p_;
    return *this;
  }
  PlaceIterator operator++(int) {
    PlaceIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const PlaceIterator& other) const { return p_ == other.p_; }
  bool operator!=(const PlaceIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_;
  ReadPlace* place_;
};

// Takes nlohmann's events, keeping only the depth and the first error.
class Checker {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit Checker(const ReadPlace& place) : place_(place) {}

  bool null() { return true; }
  bool boolean(bool /*b*/) { return true; }
  bool number_integer(number_integer_t /*n*/) { return true; }
  bool number_unsigned(number_unsigned_t /*n*/) { return true; }
  bool number_float(number_float_t /*d*/, const string_t& /*text*/) { return true; }
  bool string(string_t& /*s*/) { return true; }
  bool binary(binary_t& /*bytes*/) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t /*size*/) { return open(); }
  bool key(string_t& /*k*/) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*byte*/, const std::string& /*token*/,
                   const nlohmann::json::exception& ex) {
    error_ = error_at(parser_message(ex.what()), place_.current);
    return false;
  }

  std::optional<std::string> take_error() { return std::move(error_); }

 private:
  static std::string parser_message(std::string_view what) {
    // Drop nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 5: ".
    if (const auto bracket = what.find("] ");
        !what.empty() && what[0] == '[' && bracket != std::string_view::npos) {
      what.remove_prefix(bracket + 2);
    }
    if (what.starts_with("parse error")) {
      if (const auto colon = what.find(": "); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    // The echoed token can run over several tokens and hold raw bytes; the place says enough.
    if (const auto echo = what.find("; last read: '"); echo != std::string_view::npos) {
      const auto rest = what.rfind("'; expected");
      std::string message(what.substr(0, echo));
      if (rest != std::string_view::npos && rest > echo) {
        message += what.substr(rest + 1);
      }
      return message;
    }
    return std::string(what);
  }

  bool open() {
    if (depth_ >= kMaxDepth) {
      error_ = error_at("recursion limit exceeded", place_.current);
      return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  const ReadPlace& place_;
  std::size_t depth_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

std::optional<std::string> check_document(std::string_view text) {
  // nlohmann skips a byte order mark; the files allow only white space around the value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return error_at("syntax error while parsing value - unexpected byte order mark",
                    Position{1, 1});
  }
  ReadPlace place;
  Checker checker(place);
  const PlaceIterator first(text.data(), &place);
  const PlaceIterator last(text.data() + text.size(), &place);
  const bool ok = nlohmann::json::sax_parse(first, last, &checker);
  if (auto error = checker.take_error()) {
    return error;
  }
  if (!ok) {
    return error_at("invalid JSON", place.current);
  }
  // nlohmann's lexer takes a NUL byte for the end of the input. Inside a string or
  // between tokens that still fails, but after a whole document it would hide
  // whatever follows; a NUL is no white space, so it fails like any other byte there.
  if (text.find('\0') != std::string_view::npos) {
    return error_at("syntax error while parsing value - invalid literal; expected end of input",
                    place.current);
  }
  return std::nullopt;
}

}  // namespace mirel::json
