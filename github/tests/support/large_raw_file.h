#pragma once
// Valid raw activity cache files of an exact size, for reading files at their bound.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "mirel/time.h"

namespace mirel::testing {

enum class RawFill {
  // The record empty and an unknown member holding `[0,0,…]`: the most values a byte
  // can hold, none of them kept.
  UnreadNumbers,
  // Commits made at `at`, each under a key of its own: the most kept entries a byte
  // can hold as the program writes them.
  Commits,
};

/// Writes a raw activity file of exactly `size` bytes (at least 300) at `path`, of a
/// full fetch at `at` that covered thirty days.
void write_large_raw_file(const std::filesystem::path& path, std::uint64_t size, RawFill fill,
                          Time at);

/// The fill's name, for test and benchmark output.
[[nodiscard]] std::string_view raw_fill_name(RawFill fill);

}  // namespace mirel::testing
