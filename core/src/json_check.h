#pragma once
// The first pass of the strict reader: the whole text checked as one JSON document
// without keeping any of it, so that a syntax error anywhere wins over what reading
// the values would find.
#include <optional>
#include <string>
#include <string_view>

namespace mirel::json {

/// The error text of the first syntax error, or of nesting deeper than 128 levels;
/// nothing when `text` is one JSON document with only white space around it.
[[nodiscard]] std::optional<std::string> check_document(std::string_view text);

}  // namespace mirel::json
