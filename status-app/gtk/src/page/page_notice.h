#pragma once
// The native notice that takes the dashboard page's place once its web process is given
// up: with no page left to draw anything, the window itself must tell the user.
#include <gtk/gtk.h>

#include <string>

namespace mirel::app::gtk {

/// A new (floating) widget showing `headline` above `advice` on a dark, nearly opaque panel
/// that reads on the translucent frameless window; dragging it moves the window.
GtkWidget* make_page_notice(const std::string& headline, const std::string& advice);

}  // namespace mirel::app::gtk
