#pragma once
// The one JSON writer of the machine files: members in the caller's order,
// absent values as null, shortest round-trip floats that keep ".0", times as
// RFC 3339 text. Compact (no white space) or indented by two spaces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/time.h"

namespace mirel {

class JsonWriter {
 public:
  enum class Style { Compact, Indented };
  explicit JsonWriter(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// Writes a member name; the next value call writes its value.
  void key(std::string_view name);

  void null();
  void value(bool b);
  void value(std::uint64_t n);
  void value(std::int64_t n);
  void value(double d);  // NaN and infinities as null
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(Time t);

  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }

  /// Writes one member: `name`, then `v` as the matching value call writes it.
  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  /// The text written so far; the writer is left empty.
  [[nodiscard]] std::string take();

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_and_indent();

  Style style_;
  std::string out_;
  // One flag per open container: true once it holds an element.
  std::vector<bool> has_elements_;
  bool after_key_ = false;
};

/// Shortest text that reads back to `d`, plain with ".0" kept for 1e-5 <= |d| < 1e16,
/// exponent form otherwise ("1e16", "1.5e-7"). `d` must be finite.
[[nodiscard]] std::string format_json_float(double d);

/// Appends `s` as a JSON string literal with the machine files' escapes.
void append_json_string(std::string& out, std::string_view s);

/// Writes the "rate_limit_remaining" member (key and number or null); shared by
/// the compact writers of the snapshot.
void write_rate_limit_remaining(JsonWriter& writer, std::optional<std::uint64_t> remaining);

}  // namespace mirel
