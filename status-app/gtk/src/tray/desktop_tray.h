#pragma once
// The tray icon the desktop can show. Panels that host StatusNotifierItems (a watcher on
// the session bus with a host registered) get one; otherwise the icon goes to the X11
// system tray, as GTK's status icon. The panel is followed as it comes and goes, both its
// watcher and the watcher's hosts (a desktop may keep the watcher running while the
// panel that shows items restarts or is closed): a restarted panel gets the item again, a
// program started before its panel moves its icon there once the panel is up, and an icon
// whose panel has gone for longer than a panel takes to restart moves to the X11 system
// tray once one is there. Only the watcher's word says a panel has gone: one that does not
// answer (stalled on a busy machine, or failing) is asked again, and its panel keeps the
// item and menu meanwhile. Never both icons in sight at once.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <vector>

#include "gobject_ptr.h"
#include "tray/tray.h"

namespace mirel::app::gtk {

[[nodiscard]] std::unique_ptr<Tray> make_desktop_tray(const TrayDescription& description,
                                                      const std::vector<GPtr<GdkPixbuf>>& icons,
                                                      TrayCallbacks callbacks);

}  // namespace mirel::app::gtk
