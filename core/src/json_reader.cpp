#include "mirel/json_reader.h"

#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "mirel/json_writer.h"

namespace mirel::json {

namespace {

constexpr std::size_t kMaxDepth = 128;

// Where the parser has read up to; shared by the two iterators nlohmann keeps.
struct ReadPlace {
  Position current;
  Position previous;  // before the last byte read
  char last = '\0';
};

// Walks the text for nlohmann's parser and counts lines and columns on the way,
// so that every event knows the place of the value it reports.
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
    place_->previous = place_->current;
    place_->last = *p_;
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

// Builds the document tree from nlohmann's events.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(const ReadPlace& place) : place_(place) {}

  bool null() { return scalar(Value::Kind::Null); }
  bool boolean(bool b) {
    Value& v = add(Value::Kind::Bool, place_.current);
    v.boolean = b;
    return true;
  }
  bool number_integer(number_integer_t n) {
    Value& v = add(Value::Kind::Signed, number_end());
    v.signed_number = n;
    return true;
  }
  bool number_unsigned(number_unsigned_t n) {
    Value& v = add(Value::Kind::Unsigned, number_end());
    v.unsigned_number = n;
    return true;
  }
  bool number_float(number_float_t d, const string_t& /*text*/) {
    Value& v = add(Value::Kind::Float, number_end());
    v.float_number = d;
    return true;
  }
  bool string(string_t& s) {
    Value& v = add(Value::Kind::String, place_.current);
    v.text = std::move(s);
    return true;
  }
  bool binary(binary_t& /*bytes*/) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t /*size*/) { return open(Value::Kind::Object); }
  bool key(string_t& k) {
    Value& object = *open_.back();
    object.members.push_back(Member{std::move(k), place_.current, Value{}});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*byte*/, const std::string& /*token*/,
                   const nlohmann::json::exception& ex) {
    error_ = error_at(parser_message(ex.what()), place_.current);
    return false;
  }

  Value take_root() { return std::move(root_); }
  std::optional<std::string> take_error() { return std::move(error_); }

 private:
  // The lexer reads one byte past a number to see its end; that byte is not the number's.
  Position number_end() const {
    return place_.last >= '0' && place_.last <= '9' ? place_.current : place_.previous;
  }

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

  bool scalar(Value::Kind kind) {
    add(kind, place_.current);
    return true;
  }

  Value& add(Value::Kind kind, Position at) {
    Value* slot = nullptr;
    if (open_.empty()) {
      slot = &root_;
    } else if (Value& parent = *open_.back(); parent.kind == Value::Kind::Array) {
      slot = &parent.elements.emplace_back();
    } else {
      slot = &parent.members.back().value;
    }
    slot->kind = kind;
    slot->at = at;
    slot->end = at;
    return *slot;
  }

  bool open(Value::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = error_at("recursion limit exceeded", place_.current);
      return false;
    }
    // Only the innermost container grows while it is open, so these pointers stay valid.
    open_.push_back(&add(kind, place_.current));
    return true;
  }

  bool close() {
    open_.back()->end = place_.current;
    open_.pop_back();
    return true;
  }

  const ReadPlace& place_;
  Value root_;
  std::vector<Value*> open_;
  std::optional<std::string> error_;
};

std::string unexpected(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Signed:
      return "integer `" + std::to_string(value.signed_number) + "`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(value.unsigned_number) + "`";
    case Value::Kind::Float:
      return "floating point `" + format_json_float(value.float_number) + "`";
    case Value::Kind::String: {
      std::string out = "string ";
      append_json_string(out, value.text);
      return out;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace

Result<Value, std::string> parse(std::string_view text) {
  // nlohmann skips a byte order mark; the files allow only white space around the value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(
        error_at("syntax error while parsing value - unexpected byte order mark", Position{1, 1}));
  }
  ReadPlace place;
  TreeBuilder builder(place);
  const PlaceIterator first(text.data(), &place);
  const PlaceIterator last(text.data() + text.size(), &place);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder);
  if (auto error = builder.take_error()) {
    return fail(std::move(*error));
  }
  if (!ok) {
    return fail(error_at("invalid JSON", place.current));
  }
  // nlohmann's lexer takes a NUL byte for the end of the input. Inside a string or
  // between tokens that still fails, but after a whole document it would hide
  // whatever follows; a NUL is no white space, so it fails like any other byte there.
  if (text.find('\0') != std::string_view::npos) {
    return fail(
        error_at("syntax error while parsing value - invalid literal; expected end of input",
                 place.current));
  }
  return builder.take_root();
}

std::string error_at(std::string_view message, Position pos) {
  std::string out(message);
  out += " at line ";
  out += std::to_string(pos.line);
  out += " column ";
  out += std::to_string(pos.column);
  return out;
}

std::string invalid_type(const Value& value, std::string_view expected) {
  std::string message = "invalid type: " + unexpected(value) + ", expected ";
  message += expected;
  return error_at(message, value.at);
}

Result<std::uint64_t, std::string> read_u64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Unsigned:
      return value.unsigned_number;
    case Value::Kind::Signed:
      if (value.signed_number >= 0) {  // "-0"
        return static_cast<std::uint64_t>(value.signed_number);
      }
      return fail(error_at("invalid value: " + unexpected(value) + ", expected u64", value.at));
    default:
      return fail(invalid_type(value, "u64"));
  }
}

Result<std::int64_t, std::string> read_i64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Signed:
      return value.signed_number;
    case Value::Kind::Unsigned:
      if (value.unsigned_number <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.unsigned_number);
      }
      return fail(error_at("invalid value: " + unexpected(value) + ", expected i64", value.at));
    default:
      return fail(invalid_type(value, "i64"));
  }
}

Result<double, std::string> read_f64(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Float:
      return value.float_number;
    case Value::Kind::Signed:
      return static_cast<double>(value.signed_number);
    case Value::Kind::Unsigned:
      return static_cast<double>(value.unsigned_number);
    default:
      return fail(invalid_type(value, "f64"));
  }
}

Result<bool, std::string> read_bool(const Value& value) {
  if (value.kind != Value::Kind::Bool) {
    return fail(invalid_type(value, "a boolean"));
  }
  return value.boolean;
}

Result<std::string, std::string> read_string(const Value& value) {
  if (value.kind != Value::Kind::String) {
    return fail(invalid_type(value, "a string"));
  }
  return value.text;
}

Result<Time, std::string> read_time(const Value& value) {
  if (value.kind != Value::Kind::String) {
    return fail(invalid_type(value, "an RFC 3339 date and time"));
  }
  if (auto time = parse_time(value.text)) {
    return *time;
  }
  return fail(error_at(
      "invalid value: " + unexpected(value) + ", expected an RFC 3339 date and time", value.at));
}

namespace detail {

std::optional<std::size_t> field_index(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].name == key) {
      return i;
    }
  }
  return std::nullopt;
}

std::string invalid_length(std::size_t found, const RecordShape& shape, Position pos) {
  std::string message = "invalid length " + std::to_string(found) + ", expected ";
  message += shape.name;
  message += " with " + std::to_string(shape.fields.size()) + " elements";
  return error_at(message, pos);
}

}  // namespace detail

}  // namespace mirel::json
