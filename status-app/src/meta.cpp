/*
 * Gathers what the page shows about the program (file paths, opacity, always-on-top, platform,
 * version, shortcut) into Meta, writes it as a JSON object and sends it as the mirel:meta event.
 */
#include "mirel/app/meta.h"

#include "mirel/json_writer.h"
#include "mirel/unicode.h"

namespace mirel::app {
namespace {

// Paths are bytes on Linux; the page gets text, so undecodable bytes become U+FFFD.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace

Meta build_meta(App& app) {
  Meta meta;
  // The config lock is held for the whole build, so opacity, always-on-top and shortcut come from
  // one configuration.
  const auto config = app.state.config.lock();
  // A path that cannot be found leaves Meta's default in place.
  if (auto path = config_file_path()) meta.config_path = path_text(*path);
  if (app.state.cache_path) meta.cache_path = path_text(*app.state.cache_path);
  meta.opacity = config->window.opacity;
  meta.always_on_top = config->window.always_on_top;
  meta.platform = PLATFORM;
  meta.version = APP_VERSION;
  meta.shortcut = config->shortcuts.toggle_window;
  return meta;
}

std::string meta_to_json(const Meta& meta) {
  JsonWriter writer;
  writer.begin_object();
  writer.member("config_path", meta.config_path);
  writer.member("cache_path", meta.cache_path);
  writer.member("opacity", meta.opacity);
  writer.member("always_on_top", meta.always_on_top);
  writer.member("platform", meta.platform);
  writer.member("version", meta.version);
  writer.member("shortcut", meta.shortcut);
  writer.end_object();
  return writer.take();
}

void emit_meta(App& app, const Meta& meta) {
  (void)app.shell.emit("mirel:meta", meta_to_json(meta));
}

}  // namespace mirel::app
