/*
 * Turns text into a Value in two passes and reads typed values out of it. check_document reports
 * the first syntax or nesting error, and only then does read_checked_document build the value. The
 * typed readers either return the converted value or an error message that error_at ends with " at
 * line L column C". Integer readers accept either integer kind when the number fits the target.
 * unexpected names the found value in invalid-type and invalid-value messages, using the writer's
 * float and string formatting, so strings appear quoted and escaped.
 */
#include "mirel/json_reader.h"

#include <cstddef>
#include <limits>

#include "json_check.h"
#include "json_contents.h"
#include "mirel/json_writer.h"

namespace mirel::json {

namespace {

// Describes the found value for error messages; for example, Float 1e20 gives "floating point
// `1e20`". The trailing return is reached only for a kind outside the listed enumerators.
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

// The check runs over the whole text first, so a syntax error anywhere wins over a type error
// found while reading values; read_checked_document depends on that check having passed.
Result<Value, std::string> parse(std::string_view text) {
  if (auto error = check_document(text)) {
    return fail(std::move(*error));
  }
  return read_checked_document(text);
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

// A token starting with '-' is stored as Signed, so "-0" arrives here as Signed 0 and is accepted.
// A negative such as -3 gives "invalid value: integer `-3`, expected u64".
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

// An Unsigned above the int64 maximum, such as 9223372036854775808, is an invalid value rather
// than an invalid type.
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

// A non-string is an invalid type, while a string that parse_time rejects is an invalid value
// quoted in the message.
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

// Linear search in declaration order, so the first field with a matching name wins; nullopt means
// the key names no field.
std::optional<std::size_t> field_index(const RecordShape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].name == key) {
      return i;
    }
  }
  return std::nullopt;
}

// For example, found 2 against a shape named Point with 3 fields gives "invalid length 2, expected
// Point with 3 elements at line …".
std::string invalid_length(std::size_t found, const RecordShape& shape, Position pos) {
  std::string message = "invalid length " + std::to_string(found) + ", expected ";
  message += shape.name;
  message += " with " + std::to_string(shape.fields.size()) + " elements";
  return error_at(message, pos);
}

}  // namespace detail

}  // namespace mirel::json
