#pragma once
// Lenient reading of GitHub's answers: whatever is missing, null or of another kind
// reads as absent, zero or empty, never as an error.
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/time.h"

namespace mirel::json_read {

using nlohmann::json;

/// The value at the end of a member path, or nullptr when a step is missing, null or
/// goes through something that is not an object.
[[nodiscard]] inline const json* at(const json* value,
                                    std::initializer_list<std::string_view> path) {
  for (std::string_view name : path) {
    if (value == nullptr || !value->is_object()) {
      return nullptr;
    }
    auto it = value->find(name);
    if (it == value->end() || it->is_null()) {
      return nullptr;
    }
    value = &*it;
  }
  return value;
}

[[nodiscard]] inline const json* at(const json& value,
                                    std::initializer_list<std::string_view> path) {
  return at(&value, path);
}

/// `*value`, or a JSON null standing for an absent value.
[[nodiscard]] inline const json& or_absent(const json* value) {
  static const json absent;
  return value != nullptr ? *value : absent;
}

/// The first element of an array, or nullptr.
[[nodiscard]] inline const json* first(const json* value) {
  if (value == nullptr || !value->is_array() || value->empty() || value->front().is_null()) {
    return nullptr;
  }
  return &value->front();
}

/// An unsigned integer (no sign, fraction or exponent), else nothing.
[[nodiscard]] inline std::optional<std::uint64_t> unsigned_number(const json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  // Values built in code rather than parsed may hold a non-negative signed integer.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

[[nodiscard]] inline std::uint64_t count(const json* value) {
  return unsigned_number(value).value_or(0);
}

[[nodiscard]] inline std::optional<std::string> text(const json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

[[nodiscard]] inline std::string text_or_empty(const json* value) {
  return text(value).value_or(std::string());
}

[[nodiscard]] inline OptTime time(const json* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return parse_time(value->get_ref<const std::string&>());
}

[[nodiscard]] inline bool flag(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace mirel::json_read
