#pragma once
// The metadata the page asks for with get_meta and receives as "mirel:meta".
#include <string>

#include "mirel/app/app.h"

namespace mirel::app {

struct Meta {
  std::string config_path;  // empty without a home folder
  std::string cache_path;   // empty without a cache folder
  double opacity = 0.0;
  bool always_on_top = false;
  std::string platform;
  std::string version;
  std::string shortcut;  // exactly as configured, untrimmed
  bool operator==(const Meta&) const = default;
};

inline constexpr std::string_view PLATFORM = "linux";

/// Built afresh from the configuration in memory and the cache path.
[[nodiscard]] Meta build_meta(App& app);

/// One compact JSON object with the seven keys in field order.
[[nodiscard]] std::string meta_to_json(const Meta& meta);

/// Emits "mirel:meta"; a failed emission is dropped.
void emit_meta(App& app, const Meta& meta);

}  // namespace mirel::app
