#pragma once
// The second pass of the strict reader: values read from a text that the first pass
// found to be one JSON document, with the places the first pass would give them.
#include <string_view>

#include "mirel/json_reader.h"

namespace mirel::json {

/// The document's value; `text` must have passed `check_document` and outlive it.
[[nodiscard]] Value read_checked_document(std::string_view text);

}  // namespace mirel::json
