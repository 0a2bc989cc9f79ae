/*
 * Helpers over the shared state: the configuration file's write time used to notice changes, the
 * config error status text and its test, and the folder holding the cache.
 */
#include "mirel/app/app_state.h"

#include <system_error>

namespace mirel::app {

ConfigStamp read_config_stamp() {
  const auto path = config_file_path();
  if (!path) return std::nullopt;
  std::error_code error;
  const auto stamp = std::filesystem::last_write_time(*path, error);
  if (error) return std::nullopt;
  return stamp;
}

std::string config_error_status(const StoreError& error) {
  return "Config error: " + store_error_message(error);
}

bool is_config_error_status(const std::optional<std::string>& status) {
  return status && status->starts_with("Config");
}

std::optional<std::filesystem::path> cache_folder(const AppState& state) {
  if (!state.cache_path) return std::nullopt;
  // A bare file name such as "cache.json" has no parent, so the name itself is returned.
  if (!state.cache_path->has_parent_path()) return state.cache_path;
  return state.cache_path->parent_path();
}

}  // namespace mirel::app
