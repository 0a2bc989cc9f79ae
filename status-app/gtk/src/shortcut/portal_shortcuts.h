#pragma once
// The global shortcut through the desktop portal's GlobalShortcuts interface: the way a
// program gets a shortcut from any other program under Wayland, where an X11 key grab
// only sees keys while an XWayland window has the focus.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "mirel/app/shell.h"
#include "portal.h"
#include "say_once.h"

namespace mirel::app::gtk {

/// True when the desktop session is Wayland's (WAYLAND_DISPLAY set or XDG_SESSION_TYPE
/// "wayland"), whichever display system this program itself draws with.
[[nodiscard]] bool wayland_session();

/// The token of the program's one portal session, the same in every run. A desktop may
/// keep what it bound under it (KDE Plasma makes it a shortcut group of its settings, kept
/// for good): one token leaves one group, never one per edit or per run.
inline constexpr const char* kPortalSessionToken = "mirel_status";

/// At most one shortcut, bound in the program's one portal session. Event-loop thread only.
class PortalShortcuts {
 public:
  PortalShortcuts() : self_(std::make_shared<PortalShortcuts*>(this)) {}
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;
  /// Closes the session, and takes back a CreateSession still unanswered.
  ~PortalShortcuts();

  /// Opens the session and binds `shortcut` in it as "toggle_window", without waiting:
  /// `done` runs once, from the loop, when the desktop has answered (which may take a
  /// dialog) or after `patience`. The shortcut counts as bound only when the answer lists
  /// it; the answer also tells when the desktop gave other keys. `handler` runs on the
  /// event-loop thread at every press and release.
  void bind(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
            std::function<void(ShortcutOutcome)> done,
            std::chrono::milliseconds patience = std::chrono::seconds(30));
  /// Closes the session, which unbinds its shortcut; a bind still waiting for the desktop
  /// is withdrawn (its `done` told so).
  void release_all();
  /// What the desktop shows the user for the shortcut of the next bind().
  void set_description(std::string description) { description_ = std::move(description); }

 private:
  // The bind under way, from bind() until its outcome is told.
  struct Wanted {
    Shortcut shortcut;
    std::string trigger;
    std::chrono::steady_clock::time_point deadline;
  };

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  /// The shortcut as the portal takes it, in both CreateSession and BindShortcuts.
  GVariant* shortcut_list(const std::string& trigger) const;
  std::string next_request_token();
  void create_session_when_free();
  void create_session();
  void on_session(PortalOutcome created);
  void on_bound(PortalOutcome bound);
  void settle(ShortcutOutcome outcome);
  void close_session();
  /// Asks the portal to close the session at `path`, counted in closing_ until it answers.
  void close_session_at(const std::string& path);
  static void on_closed(GObject* bus, GAsyncResult* result, gpointer data);

  std::string description_ = "Show or hide the window";
  GPtr<GDBusConnection> bus_;
  std::string session_;  // the session's object path while it is open; empty when none
  guint activated_ = 0;
  guint deactivated_ = 0;
  std::function<void(ShortcutState)> handler_;
  std::optional<Wanted> wanted_;
  SayOnce<ShortcutOutcome> done_;            // the bind's, while it waits
  std::unique_ptr<PortalRequest> creating_;  // CreateSession, until it is answered
  // False once the bind that CreateSession was for is let go of: the session it opens is
  // then closed as soon as it exists. The session token is the program's one, so a new
  // CreateSession waits until then.
  bool creating_for_wanted_ = false;
  std::unique_ptr<PortalRequest> binding_;  // BindShortcuts, until it is answered
  unsigned closing_ = 0;                    // Session.Close calls the portal has not answered yet
  unsigned requests_ = 0;
  // What the answers of calls still out reach this through; null once this is going.
  std::shared_ptr<PortalShortcuts*> self_;
};

}  // namespace mirel::app::gtk
