#pragma once
// The user's folders: home (the password database when $HOME is unset), the local
// cache folder ($XDG_CACHE_HOME when absolute, else ~/.cache) and the data folder
// ($XDG_DATA_HOME when absolute, else ~/.local/share).
#include <filesystem>
#include <optional>

namespace mirel {

[[nodiscard]] std::optional<std::filesystem::path> home_dir();

/// The folder for this program's cache: <local cache folder>/mirel-status, or
/// nothing when neither the cache folder nor the home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> cache_dir();

/// The folder for this program's data: <data folder>/mirel-status, or nothing when
/// neither the data folder nor the home folder is known.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();

}  // namespace mirel
