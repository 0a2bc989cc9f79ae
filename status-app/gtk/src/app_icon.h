#pragma once
// The application's icon, built into the program at every size it ships.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gobject_ptr.h"

namespace mirel::app::gtk {

/// The sizes the icon is built in at, in pixels, smallest first (`icons/<N>x<N>.png`).
inline constexpr std::array kAppIconSizes{16, 24, 32, 48, 64, 128, 256};

/// The icon at each built-in size, smallest first; empty when none can be read.
[[nodiscard]] std::vector<GPtr<GdkPixbuf>> app_icons();

/// The tray image: the application's icon, else the built-in 32 × 32 picture, else none.
[[nodiscard]] GPtr<GdkPixbuf> tray_image(const std::vector<GPtr<GdkPixbuf>>& icons);

/// One square image as D-Bus tray hosts take it: 32-bit ARGB pixels, each in network
/// byte order (alpha first), row after row.
struct Pixmap {
  int size = 0;
  std::vector<std::uint8_t> argb;
};

/// The icon at the sizes panels draw tray icons (16 to 64 pixels), from `icons` (the
/// nearest larger one scaled down where a size is missing), else from the built-in tray
/// picture; empty when there is no image at all.
[[nodiscard]] std::vector<Pixmap> tray_pixmaps(const std::vector<GPtr<GdkPixbuf>>& icons);

/// `image` as a pixmap (an image without alpha is opaque).
[[nodiscard]] Pixmap to_pixmap(GdkPixbuf* image);

}  // namespace mirel::app::gtk
