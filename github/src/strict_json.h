#pragma once
// Parsing of machine-written JSON that refuses what a lenient parser lets through:
// a member repeated in one object, anything but white space after the value.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mirel/result.h"

namespace mirel {

/// The parsed value, or the first error's text.
[[nodiscard]] Result<nlohmann::json, std::string> parse_strict_json(std::string_view text);

}  // namespace mirel
