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

/// Mode of the files write_atomic creates unless told otherwise: 0666, which the
/// process's umask then narrows as for any new file.
inline constexpr std::filesystem::perms DEFAULT_FILE_PERMS =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::group_write |
    std::filesystem::perms::others_read | std::filesystem::perms::others_write;

/// Writes `bytes` as the whole new content of `path` through a temporary file of this
/// call's own in the same folder and a replacing rename; creates missing parent folders.
/// The new file gets `permissions` less the umask. On failure the temporary is removed
/// and the target left as it was. Any number of writers may replace one target at once.
[[nodiscard]] Result<void, StoreError> write_atomic(
    const std::filesystem::path& path, std::string_view bytes,
    std::filesystem::perms permissions = DEFAULT_FILE_PERMS);

/// Reads the whole file; the error is the operating system's text.
[[nodiscard]] Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);

/// The temporary sibling of `path` named for one writer: "<file name>.<unique>.tmp",
/// the target's name shortened when the whole would exceed the file-name limit.
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& path,
                                                       std::string_view unique);

}  // namespace mirel
