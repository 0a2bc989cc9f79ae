#include "app_icon.h"

#include <gio/gio.h>

#include <array>
#include <string>

#include "page_files.h"

namespace mirel::app::gtk {
namespace {

constexpr std::array kSizes{16, 24, 32, 48, 64, 128, 256};
// Tray hosts ask for 16 to 48 pixels; scaling down from 64 keeps the bars crisp.
constexpr int kTraySize = 64;

GPtr<GdkPixbuf> built_in_image(const std::string& path) {
  auto bytes = built_in_file(path);
  if (!bytes) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes->get());
  GdkPixbuf* image = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return image != nullptr ? adopt(image) : nullptr;
}

}  // namespace

std::vector<GPtr<GdkPixbuf>> app_icons() {
  std::vector<GPtr<GdkPixbuf>> icons;
  for (int size : kSizes) {
    const std::string name = std::to_string(size);
    if (auto image = built_in_image("icons/" + name + "x" + name + ".png")) {
      icons.push_back(std::move(image));
    }
  }
  return icons;
}

GPtr<GdkPixbuf> tray_image(const std::vector<GPtr<GdkPixbuf>>& icons) {
  for (const auto& icon : icons) {
    if (gdk_pixbuf_get_width(icon.get()) == kTraySize) return retain(icon.get());
  }
  if (!icons.empty()) return retain(icons.back().get());
  return built_in_image("icons/tray.png");
}

}  // namespace mirel::app::gtk
