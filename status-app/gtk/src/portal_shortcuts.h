#pragma once
// The global shortcut through the desktop portal's GlobalShortcuts interface: the way a
// program gets a shortcut from any other program under Wayland, where an X11 key grab
// only sees keys while an XWayland window has the focus.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "mirel/app/shell.h"
#include "portal.h"

namespace mirel::app::gtk {

/// True when the desktop session is Wayland's (WAYLAND_DISPLAY set or XDG_SESSION_TYPE
/// "wayland"), whichever display system this program itself draws with.
[[nodiscard]] bool wayland_session();

/// At most one shortcut, bound in a portal session of its own. Event-loop thread only.
class PortalShortcuts {
 public:
  PortalShortcuts() = default;
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;
  ~PortalShortcuts() { release_all(); }

  /// Creates a session and binds `shortcut` in it as "toggle_window", without waiting:
  /// `done` runs once, from the loop, when the desktop has answered (which may take a
  /// dialog) or after `patience`. The shortcut counts as bound only when the answer lists
  /// it. `handler` runs on the event-loop thread at every press and release.
  void bind(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
            std::function<void(ShellResult)> done,
            std::chrono::milliseconds patience = std::chrono::seconds(30));
  /// Closes the session, which unbinds its shortcut; a bind still waiting for the desktop
  /// is withdrawn and its `done` told so.
  void release_all();
  /// What the desktop shows the user for the shortcut of the next bind().
  void set_description(std::string description) { description_ = std::move(description); }

 private:
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  /// The shortcut as the portal takes it, in both CreateSession and BindShortcuts.
  GVariant* shortcut_list(const std::string& trigger) const;
  void on_session(PortalOutcome created, const std::string& trigger);
  void on_bound(PortalOutcome bound);
  void settle(ShellResult outcome);

  std::string description_ = "Show or hide the window";
  GPtr<GDBusConnection> bus_;
  std::string session_;  // the session's object path; empty when none
  guint activated_ = 0;
  guint deactivated_ = 0;
  std::function<void(ShortcutState)> handler_;
  std::unique_ptr<PortalRequest> pending_;  // the request the bind waits for
  std::function<void(ShellResult)> done_;   // the bind's, while it waits
  std::chrono::steady_clock::time_point deadline_;
  unsigned tokens_ = 0;
};

}  // namespace mirel::app::gtk
