#pragma once
// The strict reader of the machine files: the document's values read from its text one
// at a time, every member in its order (repeats included) with the place of each value,
// and the readers of records, numbers, texts and times with their exact error texts.
// Every error text ends with " at line L column C".
//
// A parsed document holds nothing but its text: `parse` checks the whole text first, and a
// container's `elements` and `members` then read its values from the text as they are
// visited, so reading a file into records costs the records and the text, whatever the
// document holds besides. A Value therefore reads the text given to `parse`, which must
// outlive it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirel/result.h"
#include "mirel/time.h"

namespace mirel::json {

/// Line from 1; column of the last byte read, from 1 (0 right after a line feed).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Value;
struct Member;

namespace detail {
/// A place in a checked document's text with the line it is on.
struct Cursor {
  std::string_view text;
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;  // the offset just after the last line feed before `offset`
};

/// Reads the next value or member at `cursor` into `out` and moves past it; the first
/// of a container has no comma before it.
void read_next(Cursor& cursor, bool first, Value& out);
void read_next(Cursor& cursor, bool first, Member& out);

/// The values of a container, read one at a time from its first byte after the bracket.
template <class Item>
class Contents {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = const Item*;
    using reference = const Item&;

    iterator() = default;
    reference operator*() const { return item_; }
    pointer operator->() const { return &item_; }
    iterator& operator++() {
      if (--left_ > 0) read_next(cursor_, false, item_);
      return *this;
    }
    bool operator==(const iterator& other) const { return left_ == other.left_; }

   private:
    friend class Contents;
    iterator(Cursor cursor, std::size_t count) : cursor_(cursor), left_(count) {
      if (left_ > 0) read_next(cursor_, true, item_);
    }
    Cursor cursor_;
    std::size_t left_ = 0;
    Item item_{};
  };

  Contents() = default;
  Contents(Cursor first, std::size_t count, std::size_t text_size)
      : first_(first), count_(count), text_size_(text_size) {}

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  /// Bytes of text between the container's brackets.
  [[nodiscard]] std::size_t text_size() const { return text_size_; }
  [[nodiscard]] iterator begin() const { return iterator(first_, count_); }
  [[nodiscard]] iterator end() const { return iterator(); }
  /// Reads the values before `index` again: for the first few of a record or a tuple.
  [[nodiscard]] Item operator[](std::size_t index) const {
    auto it = begin();
    for (std::size_t i = 0; i < index; ++i) ++it;
    return *it;
  }

 private:
  Cursor first_;
  std::size_t count_ = 0;
  std::size_t text_size_ = 0;
};
}  // namespace detail

using Elements = detail::Contents<Value>;
using Members = detail::Contents<Member>;

/// One value of a document; a container's contents are read from the text on visiting.
struct Value {
  enum class Kind { Null, Bool, Signed, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_number = 0;  // an integer written with "-"
  std::uint64_t unsigned_number = 0;
  double float_number = 0.0;  // a number with a fraction or exponent, or too large
  std::string text;
  Elements elements;  // an array's values
  Members members;    // an object's members in document order, repeated keys kept
  Position at;        // the opening bracket of a container, the last byte of any other value
  Position end;       // the last byte of the value
};

struct Member {
  std::string key;
  Position key_at;  // the key's closing quote
  Value value;
};

/// Parses one JSON document; only white space may follow it. Nesting deeper than
/// 128 levels fails. The value reads `text`, which must outlive it.
[[nodiscard]] Result<Value, std::string> parse(std::string_view text);

/// `message` followed by " at line L column C".
[[nodiscard]] std::string error_at(std::string_view message, Position pos);

/// "invalid type: {what the value is}, expected {expected}" at the value.
[[nodiscard]] std::string invalid_type(const Value& value, std::string_view expected);

/// Integer members: only JSON integers in range ("u64", "i64" errors otherwise).
[[nodiscard]] Result<std::uint64_t, std::string> read_u64(const Value& value);
[[nodiscard]] Result<std::int64_t, std::string> read_i64(const Value& value);
/// Any JSON number.
[[nodiscard]] Result<double, std::string> read_f64(const Value& value);
[[nodiscard]] Result<bool, std::string> read_bool(const Value& value);
[[nodiscard]] Result<std::string, std::string> read_string(const Value& value);
/// RFC 3339 text with any offset, converted to UTC.
[[nodiscard]] Result<Time, std::string> read_time(const Value& value);

/// Null as nothing, anything else through `read`.
template <class Read>
[[nodiscard]] auto read_optional(const Value& value, Read&& read)
    -> Result<std::optional<typename decltype(read(value))::value_type>, std::string> {
  if (value.kind == Value::Kind::Null) {
    return std::nullopt;
  }
  auto item = read(value);
  if (!item) {
    return fail(std::move(item.error()));
  }
  return std::optional{std::move(*item)};
}

/// A JSON array, each element through `read`. Room for the items is taken ahead only as far
/// as the array's text has bytes: no array costs more than its text before its items are read.
template <class Read>
[[nodiscard]] auto read_array(const Value& value, Read&& read)
    -> Result<std::vector<typename decltype(read(value))::value_type>, std::string> {
  using Item = typename decltype(read(value))::value_type;
  if (value.kind != Value::Kind::Array) {
    return fail(invalid_type(value, "a sequence"));
  }
  std::vector<Item> items;
  // A real item's text is longer than its record, so a real array gets all its room at
  // once; `[0,0,…]` read as records of hundreds of bytes, ended by its first value, would
  // otherwise take hundreds of times its text.
  items.reserve(std::min(value.elements.size(), value.elements.text_size() / sizeof(Item)));
  for (const auto& element : value.elements) {
    auto item = read(element);
    if (!item) {
      return fail(std::move(item.error()));
    }
    items.push_back(std::move(*item));
  }
  return items;
}

struct Field {
  std::string_view name;
  bool required = false;  // a missing member fails with "missing field `{}`"
};

/// A record's members in declaration order.
struct RecordShape {
  std::string_view name;  // "struct BuildLag"
  std::span<const Field> fields;
  std::size_t min_elements = 0;  // fewest values its array form may hold
};

namespace detail {
[[nodiscard]] std::optional<std::size_t> field_index(const RecordShape& shape,
                                                     std::string_view key);
[[nodiscard]] std::string invalid_length(std::size_t found, const RecordShape& shape, Position pos);
}  // namespace detail

/// Reads a record given as an object (members in any order, unknown members skipped,
/// a repeated member an error) or as an array of member values in declaration order.
/// Calls `visit(field_index, value)`, which returns Result<void, std::string>.
template <class Visit>
[[nodiscard]] Result<void, std::string> read_record(const Value& value, const RecordShape& shape,
                                                    Visit&& visit) {
  if (value.kind == Value::Kind::Array) {
    const std::size_t count = value.elements.size();
    std::size_t i = 0;
    for (const Value& element : value.elements) {
      if (i == shape.fields.size()) {
        break;
      }
      if (auto done = visit(i++, element); !done) {
        return done;
      }
    }
    if (count > shape.fields.size() || count < shape.min_elements) {
      return fail(detail::invalid_length(count, shape, value.end));
    }
    return {};
  }
  if (value.kind != Value::Kind::Object) {
    return fail(invalid_type(value, shape.name));
  }
  std::vector<bool> seen(shape.fields.size(), false);
  for (const auto& member : value.members) {
    const auto index = detail::field_index(shape, member.key);
    if (!index) {
      continue;
    }
    if (seen[*index]) {
      return fail(error_at("duplicate field `" + member.key + "`", member.key_at));
    }
    seen[*index] = true;
    if (auto done = visit(*index, member.value); !done) {
      return done;
    }
  }
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].required && !seen[i]) {
      return fail(error_at("missing field `" + std::string(shape.fields[i].name) + "`", value.end));
    }
  }
  return {};
}

/// Moves a read value into `target`, or passes its error on.
template <class T, class U>
[[nodiscard]] Result<void, std::string> store(T& target, Result<U, std::string>&& read) {
  if (!read) {
    return fail(std::move(read.error()));
  }
  target = std::move(*read);
  return {};
}

/// Reads a record (as `read_record` does) into a fresh `T`; `read_member(record,
/// field_index, value)` reads one member and returns Result<void, std::string>.
template <class T, class ReadMember>
[[nodiscard]] Result<T, std::string> read_record_into(const Value& value, const RecordShape& shape,
                                                      ReadMember&& read_member) {
  T record;
  auto done = read_record(value, shape, [&](std::size_t index, const Value& member) {
    return read_member(record, index, member);
  });
  if (!done) {
    return fail(std::move(done.error()));
  }
  return record;
}

}  // namespace mirel::json
