#pragma once
// Where the web view keeps what the page stores (its local storage among it), so that
// the page's saved settings survive a restart.
#include <filesystem>
#include <optional>

namespace mirel::app::gtk {

/// $XDG_DATA_HOME when set and absolute, else ~/.local/share, joined with "mirel-status";
/// nothing when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> web_data_dir();

/// The web view's disposable cache: the program's cache folder joined with "webkit".
[[nodiscard]] std::optional<std::filesystem::path> web_cache_dir();

}  // namespace mirel::app::gtk
