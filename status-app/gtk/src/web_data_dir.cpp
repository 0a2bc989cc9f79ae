/*
 * Finds the web data folder (XDG_DATA_HOME, else ~/.local/share) and web cache folder; each is
 * nullopt when no base is known.
 */
#include "web_data_dir.h"

#include <cstdlib>

#include "mirel/paths.h"

namespace mirel::app::gtk {

std::optional<std::filesystem::path> web_data_dir() {
  if (const char* data_home = std::getenv("XDG_DATA_HOME")) {
    std::filesystem::path path(data_home);
    // A relative or empty XDG_DATA_HOME is skipped for the home folder.
    if (path.is_absolute()) return path / "mirel-status";
  }
  auto home = mirel::home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "mirel-status";
}

std::optional<std::filesystem::path> web_cache_dir() {
  auto cache = mirel::cache_dir();
  if (!cache) return std::nullopt;
  return *cache / "webkit";
}

}  // namespace mirel::app::gtk
