#pragma once
// The application's icon, built into the program at every size it ships.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "gobject_ptr.h"

namespace mirel::app::gtk {

/// The icon at each built-in size, smallest first; empty when none can be read.
[[nodiscard]] std::vector<GPtr<GdkPixbuf>> app_icons();

/// The tray image: the application's icon, else the built-in 32 × 32 picture, else none.
[[nodiscard]] GPtr<GdkPixbuf> tray_image(const std::vector<GPtr<GdkPixbuf>>& icons);

}  // namespace mirel::app::gtk
