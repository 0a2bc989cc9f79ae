#pragma once
// Lowercasing and word normalisation used when scoring issues.
#include <string>
#include <string_view>
#include <vector>

#include "mirel/unicode.h"

namespace mirel {

/// The title and labels as lowercase words separated by single blanks, with one
/// blank at each end, so that " word " finds whole words only.
[[nodiscard]] std::string build_match_text(std::string_view title,
                                           const std::vector<std::string>& labels);

}  // namespace mirel
