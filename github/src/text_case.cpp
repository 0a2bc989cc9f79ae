#include <glib.h>

#include <memory>

#include "json_read.h"

namespace mirel::json_read {

std::string unicode_lowercase(std::string_view text) {
  std::unique_ptr<gchar, decltype(&g_free)> lowered(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
  return lowered ? std::string(lowered.get()) : std::string(text);
}

}  // namespace mirel::json_read
