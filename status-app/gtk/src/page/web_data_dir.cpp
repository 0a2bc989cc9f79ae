/*
 * Gives the web view its stored-data folder and a "webkit" folder inside the program's cache
 * folder.
 */
#include "page/web_data_dir.h"

#include "mirel/paths.h"

namespace mirel::app::gtk {

std::optional<std::filesystem::path> web_data_dir() { return mirel::data_dir(); }

std::optional<std::filesystem::path> web_cache_dir() {
  auto cache = mirel::cache_dir();
  // With no cache folder known, the page's data manager falls back to a "cache" folder inside the
  // data folder.
  if (!cache) return std::nullopt;
  return *cache / "webkit";
}

}  // namespace mirel::app::gtk
