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
#include <vector>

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

/// Whether a write first removes the abandoned temporaries of its own target.
enum class FolderSweep { Sweep, Skip };

/// Writes `bytes` as the whole new content of `path` through a temporary file of this
/// call's own in the same folder and a replacing rename; creates missing parent folders.
/// A new file gets `permissions` less the umask; a regular file already at `path`
/// keeps its mode. On failure the temporary is removed and the target left as it was.
/// Any number of writers may replace one target at once. With FolderSweep::Sweep the
/// abandoned temporaries of `path` itself are removed first (remove_stale_temporaries),
/// which lists the folder: a caller writing often into a large folder, or many files
/// into one folder, skips it and sweeps that folder once itself.
[[nodiscard]] Result<void, StoreError> write_atomic(
    const std::filesystem::path& path, std::string_view bytes,
    std::filesystem::perms permissions = DEFAULT_FILE_PERMS,
    FolderSweep sweep = FolderSweep::Sweep);

/// Like write_atomic, but puts the file in place only while nothing at all is at
/// `path`, not even a link whose target is missing: an existing entry is never
/// replaced. True when the file was created, false when something was already there.
/// It sweeps nothing.
[[nodiscard]] Result<bool, StoreError> create_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes,
                                                     std::filesystem::perms permissions);

/// Reads the whole of a regular file, following links, if it holds at most `limit`
/// bytes. Never waits on the file: a FIFO, device, socket or folder at `path` is
/// refused without being read. Never takes more than `limit` + 1 bytes, whatever size
/// the file claims or grows to meanwhile. The error is the operating system's text,
/// "not a regular file" or file_too_large_text(limit).
[[nodiscard]] Result<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                               std::uint64_t limit);

/// "file too large (more than 64 MiB)": the reason a read refuses a file over `limit`.
[[nodiscard]] std::string file_too_large_text(std::uint64_t limit);

/// Binary units for file-size limits.
inline constexpr std::uint64_t KiB = 1024;
inline constexpr std::uint64_t MiB = 1024 * KiB;
inline constexpr std::uint64_t GiB = 1024 * MiB;

/// The temporary sibling of `path` for the writer process `writer`, told apart from
/// the same process's other writes by `bits`: "<file name>.mirel.<pid>.<16 hex>.tmp",
/// the target's name shortened when the whole would exceed the file-name limit.
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& path,
                                                       pid_t writer, std::uint64_t bits);

/// One of temporary_path_for's names taken apart.
struct TemporaryName {
  /// The target's file name, cut short when the whole name was at the file-name limit.
  std::string_view target;
  pid_t writer = 0;
  /// The target's name may have been cut to fit: `target` is then a prefix of it.
  bool maybe_cut = false;
};

/// The parts of `file_name` when it is one of temporary_path_for's names.
[[nodiscard]] std::optional<TemporaryName> parse_temporary_name(std::string_view file_name);

/// The targets whose temporaries a sweep may remove: those named, and when
/// `extension` is not empty every name that ends with it. A folder shared with other
/// programs (the home folder) names its few files; a folder that is all the
/// program's own (the raw cache) gives the extension of its files.
struct TemporaryTargets {
  std::vector<std::string> names;
  std::string extension;

  [[nodiscard]] bool covers(const TemporaryName& temporary) const;
};

/// No write takes this long: a temporary untouched this long, whose writer this
/// process cannot see, was left by a writer that died. A writer in another PID
/// namespace (a container or sandbox) or on another machine (a shared network home)
/// is alive yet looks gone; the age keeps its fresh temporary from being taken.
inline constexpr std::chrono::minutes ABANDONED_TEMPORARY_AGE{30};

/// A temporary left longer than this is stale whoever wrote it: its process id may
/// since have gone to another process.
inline constexpr std::chrono::hours STALE_TEMPORARY_AGE{24};

/// Whether a temporary last modified `age` ago is abandoned, its writer process being
/// visible to this one or not. A time in the future counts as fresh.
[[nodiscard]] bool is_abandoned_temporary(std::chrono::system_clock::duration age,
                                          bool writer_visible);

/// Removes from `folder` the regular files named by temporary_path_for for a target
/// `targets` covers and that are abandoned (is_abandoned_temporary). Nothing else is
/// touched: a recent temporary, another target's or another program's. Problems (a
/// missing folder, a file another process removed first) are let go.
void remove_stale_temporaries(const std::filesystem::path& folder, const TemporaryTargets& targets);

}  // namespace mirel
