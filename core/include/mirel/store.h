#pragma once
// The error of configuration and cache file operations, and atomic file replacement.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "mirel/result.h"

namespace mirel {

struct StoreError {
  struct NoHome {};
  struct Io {
    std::string path;    // the target's path text as the caller gave it
    std::string source;  // the operating system's error text
  };
  struct Toml {
    std::string message;  // the TOML reader's text
  };
  struct Json {
    std::string message;  // the JSON writer's or reader's text
  };
  std::variant<NoHome, Io, Toml, Json> kind;
};

/// "no home directory", "{path}: {source}", "config: {}", "cache: {}".
[[nodiscard]] std::string store_error_message(const StoreError& error);

/// Writes `bytes` as the whole new content of `path` through a sibling temporary
/// file (extension replaced by "tmp") and a replacing rename; creates missing
/// parent folders. On failure the target is left as it was.
[[nodiscard]] Result<void, StoreError> write_atomic(const std::filesystem::path& path,
                                                    std::string_view bytes);

/// Reads the whole file; the error is the operating system's text.
[[nodiscard]] Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);

/// The temporary sibling `write_atomic` uses for `path`.
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& path);

}  // namespace mirel
