#pragma once
// What a move or resize of the window by the pointer starts from: the page asks for one,
// the window carries it out.
#include <glib.h>

namespace mirel::app::gtk {

enum class ResizeEdge { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

/// The last primary press inside the window, in logical root coordinates: what a move or
/// resize drag starts from.
struct PointerPress {
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
};

}  // namespace mirel::app::gtk
