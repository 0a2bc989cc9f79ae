#pragma once
// The error of configuration and cache file operations, and atomic file replacement.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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

/// Whether a write first clears its folder of temporary files that dead writers left.
enum class FolderSweep { Sweep, Skip };

/// Writes `bytes` as the whole new content of `path` through a temporary file of this
/// call's own in the same folder and a replacing rename; creates missing parent folders.
/// A new file gets `permissions` less the umask; a regular file already at `path`
/// keeps its mode. On failure the temporary is removed and the target left as it was.
/// Any number of writers may replace one target at once. With FolderSweep::Sweep the
/// folder's stale temporaries are removed first (remove_stale_temporaries); a caller
/// writing many files into one folder skips it and sweeps that folder once itself.
[[nodiscard]] Result<void, StoreError> write_atomic(
    const std::filesystem::path& path, std::string_view bytes,
    std::filesystem::perms permissions = DEFAULT_FILE_PERMS,
    FolderSweep sweep = FolderSweep::Sweep);

/// Like write_atomic, but puts the file in place only while nothing at all is at
/// `path`, not even a link whose target is missing: an existing entry is never
/// replaced. True when the file was created, false when something was already there.
[[nodiscard]] Result<bool, StoreError> create_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes,
                                                     std::filesystem::perms permissions);

/// Reads the whole of a regular file, following links. Never waits on the file: a
/// FIFO, device, socket or folder at `path` is refused without being read. The error
/// is the operating system's text, or "not a regular file".
[[nodiscard]] Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);

/// The temporary sibling of `path` for the writer process `writer`, told apart from
/// the same process's other writes by `bits`: "<file name>.mirel.<pid>.<16 hex>.tmp",
/// the target's name shortened when the whole would exceed the file-name limit.
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& path,
                                                       pid_t writer, std::uint64_t bits);

/// The writer's process id when `file_name` is one of temporary_path_for's names.
[[nodiscard]] std::optional<pid_t> temporary_writer(std::string_view file_name);

/// A temporary left longer than this is stale whoever wrote it.
inline constexpr std::chrono::hours STALE_TEMPORARY_AGE{24};

/// Removes from `folder` the regular files named by temporary_path_for whose writer
/// is gone: its process no longer exists, or the file is older than
/// STALE_TEMPORARY_AGE. A recent one of a live process is never touched. Problems
/// (a missing folder, a file another process removed first) are let go.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace mirel
