// Reads the configuration record from TOML text and words its errors: a place in
// the text ("line L, column C"), the offending line with "^" marks, the message.
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/config.h"
#include "mirel/unicode.h"

namespace mirel {
namespace {

// A stretch of one line; columns count Unicode scalar values from 1, end exclusive.
// An end of 0 marks the rest of the line.
struct Span {
  // Lines count from 1; 0 means the fault has no place in the text, and format_fault then prints
  // the message alone.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // When this is not past `column`, format_fault marks from `column` to the end of the line
  // instead.
  std::uint32_t end_column = 0;
};

struct Fault {
  Span span;
  std::string message;
};

// UTF-8 continuation bytes have the pattern 10xxxxxx; skipping them turns every count below into a
// count of scalar values.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset of a 1-based column: in "é=1" (é being two bytes) column 2 is byte 2. A column past
// the end gives the line's length.
std::size_t byte_offset_of_column(std::string_view line, std::uint32_t column) {
  std::uint32_t seen = 1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (is_continuation_byte(line[i])) continue;
    if (seen == column) return i;
    ++seen;
  }
  return line.size();
}

// Inverse of byte_offset_of_column: one plus the lead bytes before `offset`, so byte 2 of "é=1" is
// column 2.
std::uint32_t column_of_byte_offset(std::string_view line, std::size_t offset) {
  const auto head = line.substr(0, offset);
  return 1 + static_cast<std::uint32_t>(std::count_if(
                 head.begin(), head.end(), [](char c) { return !is_continuation_byte(c); }));
}

// Line `number` (from 1) without its line feed or a carriage return before it; a number past the
// last line gives an empty view.
std::string_view line_of(std::string_view text, std::uint32_t number) {
  for (std::uint32_t current = 1; current < number; ++current) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) return {};
    text.remove_prefix(feed + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

std::string format_fault(std::string_view text, const Fault& fault) {
  const Span& span = fault.span;
  if (span.line == 0) return utf8_lossy(fault.message + "\n");
  const std::string_view line = line_of(text, span.line);
  const std::string number = std::to_string(span.line);
  // Blanks as wide as the line number, so the " |" rows line up with the numbered row.
  const std::string gutter(number.size(), ' ');

  // One blank or tab per character before the span, so the carets start under its first character.
  const std::size_t start = byte_offset_of_column(line, span.column);
  std::string marks;
  for (std::size_t i = 0; i < start; ++i) {
    if (is_continuation_byte(line[i])) continue;
    marks += line[i] == '\t' ? '\t' : ' ';  // tabs keep the marks under the span
  }
  const std::uint32_t line_end = column_of_byte_offset(line, line.size());
  // For "abc = 1" with column 5 and end 0, line_end is 8, so three carets fall under "= 1".
  const std::uint32_t rest_of_line = line_end > span.column ? line_end - span.column : 0;
  const std::uint32_t width =
      span.end_column > span.column ? span.end_column - span.column : rest_of_line;
  // At least one caret, even when the column lies at or past the end of the line.
  marks.append(std::max<std::uint32_t>(width, 1), '^');

  std::string out =
      "TOML parse error at line " + number + ", column " + std::to_string(span.column) + "\n";
  out += gutter + " |\n";
  out += number + " | ";
  out += line;
  out += "\n";
  out += gutter + " | " + marks + "\n";
  out += fault.message + "\n";
  // The text may hold bytes that are not UTF-8; the message travels on into JSON.
  return utf8_lossy(out);
}

// toml++ reports a key given twice just after the key; mark the key itself.
Span duplicate_key_span(std::string_view text, const toml::source_position& where) {
  // Without a better span, the reported column is marked to the end of its line.
  Span fallback{where.line, where.column, 0};
  const std::string_view line = line_of(text, where.line);
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return fallback;
  // A header such as "[window]" is marked from "[" through the last "]".
  if (line[first] == '[') {  // a table header
    const auto close = line.rfind(']');
    if (close == std::string_view::npos || close < first) return fallback;
    return {where.line, column_of_byte_offset(line, first), column_of_byte_offset(line, close + 1)};
  }
  // Otherwise the key is the non-blank stretch between the last "{" or "," and the nearest "="
  // before the reported column, which also reaches keys inside inline tables.
  const std::size_t at = byte_offset_of_column(line, where.column);
  const auto equals = line.rfind('=', at == 0 ? 0 : at - 1);
  if (equals == std::string_view::npos) return fallback;
  const auto opener = line.find_last_of("{,", equals);
  const std::size_t key_from = opener == std::string_view::npos ? 0 : opener + 1;
  const auto key_start = line.find_first_not_of(" \t", key_from);
  const auto key_last = line.find_last_not_of(" \t", equals == 0 ? 0 : equals - 1);
  if (key_start == std::string_view::npos || key_last == std::string_view::npos ||
      key_last < key_start || key_start >= equals) {
    return fallback;
  }
  // When the "=" found in "name = 1" is byte 5, the key runs over bytes 0 to 3, giving columns 1
  // to 5 and four carets.
  return {where.line, column_of_byte_offset(line, key_start),
          column_of_byte_offset(line, key_last + 1)};
}

Fault fault_from_parse_error(std::string_view text, const toml::parse_error& error) {
  const auto where = error.source().begin;
  const std::string_view description = error.description();
  // Duplicates are recognized only by this wording in toml++'s description; they get the message
  // "duplicate key" and the key's own span.
  if (description.find("cannot redefine existing") != std::string_view::npos) {
    return {duplicate_key_span(text, where), "duplicate key"};
  }
  return {Span{where.line, where.column, where.column + 1}, std::string(description)};
}

std::string quote_string(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          constexpr char hex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Shortest round-trip text of a double, given ".0" when it has no point, exponent or letters of
// inf or nan: 5 becomes "5.0", while 1e+20 stays as it is.
std::string float_text(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// What the value is, for "invalid type: {}, expected {}".
std::string describe(const toml::node& node) {
  // Scalars show their value after the kind: a string hi gives string "hi", a boolean gives
  // "boolean true" or "boolean false".
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + quote_string(**node.as_string());
    case toml::node_type::integer:
      return "integer " + std::to_string(**node.as_integer());
    case toml::node_type::floating_point:
      return "float " + float_text(**node.as_floating_point());
    case toml::node_type::boolean:
      return **node.as_boolean() ? "boolean true" : "boolean false";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// Walks the parsed document into a Config, keeping the fault that comes first in
// the text (tables iterate by key, not in document order).
class RecordReader {
 public:
  // Takes the repository texts out of `root` rather than copying them.
  void read_root(toml::table& root, Config& config) {
    // Absent keys leave the defaults already in `config`; a wrong type only records a fault and
    // reading goes on, so a fault found later can still win when it lies earlier in the text.
    read_repos(root, config.repos);
    read_float(root, "poll_minutes", config.poll_minutes);
    read_float(root, "stale_minutes", config.stale_minutes);
    read_string(root, "github_token", config.github_token);
    // Names such as "struct WindowConfig" appear unchanged in the invalid-type message.
    read_block(root, "window", "struct WindowConfig", [&](const toml::table& block) {
      read_float(block, "width", config.window.width);
      read_float(block, "height", config.window.height);
      read_bool(block, "always_on_top", config.window.always_on_top);
      read_bool(block, "start_hidden", config.window.start_hidden);
      read_float(block, "opacity", config.window.opacity);
    });
    read_block(root, "tray", "struct TrayConfig", [&](const toml::table& block) {
      read_bool(block, "hide_dock_icon", config.tray.hide_dock_icon);
      read_bool(block, "visible_on_all_workspaces", config.tray.visible_on_all_workspaces);
      read_bool(block, "close_to_tray", config.tray.close_to_tray);
    });
    read_block(root, "shortcuts", "struct Shortcuts", [&](const toml::table& block) {
      read_string(block, "toggle_window", config.shortcuts.toggle_window);
    });
  }

  [[nodiscard]] const std::optional<Fault>& fault() const { return fault_; }

 private:
  void wrong_kind(const toml::node& node, const toml::source_region& fallback,
                  std::string_view expected) {
    const auto& region = node.source().begin.line != 0 ? node.source() : fallback;
    Span span{region.begin.line, region.begin.column, 0};
    // A value spanning several lines keeps end 0 and is marked to the end of its first line.
    if (region.end.line == region.begin.line) span.end_column = region.end.column;
    // The fault starting earlier is kept; on a tie the one recorded first stays.
    if (fault_ &&
        std::pair(fault_->span.line, fault_->span.column) <= std::pair(span.line, span.column)) {
      return;
    }
    fault_ = Fault{span, "invalid type: " + describe(node) + ", expected " + std::string(expected)};
  }

  // The key's place, for values (such as implicit tables) that have none of their own.
  static toml::source_region key_region(const toml::table& table, std::string_view key) {
    const auto found = table.find(key);
    return found == table.end() ? toml::source_region{} : found->first.source();
  }

  void read_float(const toml::table& table, std::string_view key, double& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return;
    if (const auto* value = node->as_floating_point()) {
      out = **value;
    } else if (const auto* integer = node->as_integer()) {
      out = static_cast<double>(**integer);
    } else {
      wrong_kind(*node, key_region(table, key), "f64");
    }
  }

  void read_bool(const toml::table& table, std::string_view key, bool& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return;
    if (const auto* value = node->as_boolean()) {
      out = **value;
    } else {
      wrong_kind(*node, key_region(table, key), "a boolean");
    }
  }

  void read_string(const toml::table& table, std::string_view key, std::string& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return;
    if (const auto* value = node->as_string()) {
      out = **value;
    } else {
      wrong_kind(*node, key_region(table, key), "a string");
    }
  }

  // Root is taken mutably so each string is moved out of its node; an array replaces the default
  // list whole, so an empty array leaves no repositories.
  void read_repos(toml::table& root, std::vector<std::string>& out) {
    toml::node* node = root.get("repos");
    if (node == nullptr) return;
    auto* array = node->as_array();
    if (array == nullptr) {
      wrong_kind(*node, key_region(root, "repos"), "a sequence");
      return;
    }
    std::vector<std::string> entries;
    entries.reserve(array->size());
    for (toml::node& element : *array) {
      if (auto* value = element.as_string()) {
        entries.push_back(std::move(value->get()));
      } else {
        // A non-string element is skipped after its fault is recorded, with the array's region as
        // the fallback place.
        wrong_kind(element, array->source(), "a string");
      }
    }
    out = std::move(entries);
  }

  // A sub-table is handed to the callback for its fields; any other value faults with the expected
  // struct name.
  void read_block(const toml::table& root, std::string_view key, std::string_view expected,
                  const std::function<void(const toml::table&)>& read_fields) {
    const toml::node* node = root.get(key);
    if (node == nullptr) return;
    if (const auto* block = node->as_table()) {
      read_fields(*block);
    } else {
      wrong_kind(*node, key_region(root, key), expected);
    }
  }

  // The earliest fault so far by line and column; empty while the document fits the record.
  std::optional<Fault> fault_;
};

}  // namespace

Result<Config, StoreError> deserialize_config(std::string_view text) {
  toml::table root;
  try {
    // Syntax errors, duplicate keys among them, arrive as toml::parse_error and are worded like
    // the record faults.
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return fail(
        StoreError{StoreError::Toml{format_fault(text, fault_from_parse_error(text, error))}});
  }
  // Keys left out keep their default values; clamping and slug cleanup happen afterwards in
  // load_config through normalize_config.
  Config config = default_config();
  RecordReader reader;
  reader.read_root(root, config);
  // Any fault fails the whole read, and only the one earliest in the text is reported.
  if (const auto& fault = reader.fault()) {
    return fail(StoreError{StoreError::Toml{format_fault(text, *fault)}});
  }
  return config;
}

}  // namespace mirel
