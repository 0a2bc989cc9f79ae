/*
 * Loads the application's icon PNGs from the built-in files and prepares them for the two kinds of
 * tray. tray_image picks one picture for the X11 status icon. tray_pixmaps converts the images
 * into ARGB byte pixmaps at the sizes panels ask for. Both take the list app_icons returns, and
 * both fall back to icons/tray.png when that list is empty. A size that is missing or cannot be
 * decoded is skipped without an error.
 */
#include "app_icon.h"

#include <gio/gio.h>

#include <array>
#include <string>

#include "built_in_files.h"

namespace mirel::app::gtk {
namespace {

// Tray hosts ask for 16 to 48 pixels; scaling down from 64 keeps the bars crisp.
constexpr int kTraySize = 64;
// What panels ask of a StatusNotifierItem: 22 is the classic panel size, 24 GNOME's.
constexpr std::array kPixmapSizes{16, 22, 24, 32, 48, 64};

// Gives null when the file is missing or cannot be decoded; the stream is released here, and the
// new pixbuf reference is handed to the returned pointer.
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
  for (int size : kAppIconSizes) {
    const std::string name = std::to_string(size);
    if (auto image = built_in_image("icons/" + name + "x" + name + ".png")) {
      icons.push_back(std::move(image));
    }
  }
  return icons;
}

GPtr<GdkPixbuf> tray_image(const std::vector<GPtr<GdkPixbuf>>& icons) {
  for (const auto& icon : icons) {
    // retain adds a reference, so the returned image is shared with the list rather than taken
    // from it.
    if (gdk_pixbuf_get_width(icon.get()) == kTraySize) return retain(icon.get());
  }
  // The list is smallest first, so without a 64-pixel icon the largest one read is used (256 when
  // every size loaded).
  if (!icons.empty()) return retain(icons.back().get());
  return built_in_image("icons/tray.png");
}

// Rows are found by stride, not by width times channels, because pixbuf rows may be padded. Only
// the width is recorded as the size.
Pixmap to_pixmap(GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  Pixmap pixmap{width, {}};
  pixmap.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      pixmap.argb.insert(pixmap.argb.end(),
                         {alpha ? p[3] : static_cast<guchar>(255), p[0], p[1], p[2]});
    }
  }
  return pixmap;
}

std::vector<Pixmap> tray_pixmaps(const std::vector<GPtr<GdkPixbuf>>& icons) {
  std::vector<GdkPixbuf*> sources;
  for (const auto& icon : icons) sources.push_back(icon.get());
  GPtr<GdkPixbuf> fallback;
  // The fallback lives in this scope because sources holds only borrowed pointers.
  if (sources.empty()) {
    fallback = built_in_image("icons/tray.png");
    if (!fallback) return {};
    sources.push_back(fallback.get());
  }
  std::vector<Pixmap> pixmaps;
  // With every built-in size present: 16 is copied as it is, 22 is scaled down from 24, and 64 is
  // copied. With only 16 and 32, size 48 finds nothing at least 48 wide and scales the 32 up.
  for (int size : kPixmapSizes) {
    // The smallest source at least this size, else the largest there is.
    GdkPixbuf* source = nullptr;
    for (GdkPixbuf* candidate : sources) {
      const int width = gdk_pixbuf_get_width(candidate);
      if (width >= size && (source == nullptr || width < gdk_pixbuf_get_width(source))) {
        source = candidate;
      }
    }
    if (source == nullptr) {
      for (GdkPixbuf* candidate : sources) {
        if (source == nullptr || gdk_pixbuf_get_width(candidate) > gdk_pixbuf_get_width(source)) {
          source = candidate;
        }
      }
    }
    if (gdk_pixbuf_get_width(source) == size && gdk_pixbuf_get_height(source) == size) {
      pixmaps.push_back(to_pixmap(source));
      continue;
    }
    const auto scaled = adopt(gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER));
    // A failed scale drops that size, so fewer than six pixmaps can come back.
    if (scaled) pixmaps.push_back(to_pixmap(scaled.get()));
  }
  return pixmaps;
}

}  // namespace mirel::app::gtk
