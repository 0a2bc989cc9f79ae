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

#include "bus_subscription.h"
#include "gobject_ptr.h"
#include "loop_timer.h"
#include "mirel/app/shell.h"
#include "portal.h"
#include "portal_owners.h"

namespace mirel::app::gtk {

/// True when the desktop session is Wayland's (WAYLAND_DISPLAY set or XDG_SESSION_TYPE
/// "wayland"), whichever display system this program itself draws with.
[[nodiscard]] bool wayland_session();

/// The token of the program's one portal session, the same in every run. A desktop may
/// keep what it bound under it (KDE Plasma makes it a shortcut group of its settings, kept
/// for good): one token leaves one group, never one per edit or per run.
inline constexpr const char* kPortalSessionToken = "mirel_status";

/// How long a registration waits for the desktop, all its steps together.
inline constexpr std::chrono::milliseconds kPortalPatience = std::chrono::seconds(30);
/// How long a Close of the session may take before the path counts as still taken.
inline constexpr std::chrono::milliseconds kSessionClosePatience = std::chrono::seconds(10);
/// How long a CreateSession given up on is still listened to, so that a session its late
/// answer opens is closed.
inline constexpr std::chrono::milliseconds kLateAnswerPatience = std::chrono::minutes(5);
/// How long the path counts as taken after a Close that failed, unless the desktop says
/// sooner that the session there is closed.
inline constexpr std::chrono::milliseconds kUnsettledPatience = std::chrono::minutes(2);
/// How long a refused CreateSession waits for word that the session holding its path is
/// closed before it is tried again.
inline constexpr std::chrono::milliseconds kClosedWordPatience = std::chrono::seconds(2);

/// At most one shortcut, bound in the program's one portal session, which follows the
/// desktop's side: when the portal or its backend is restarted, or ends the session, the
/// shortcut is bound again by itself. Event-loop thread only.
class PortalShortcuts {
 public:
  PortalShortcuts() : self_(std::make_shared<PortalShortcuts*>(this)) {}
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;
  /// Closes the session, and takes back a CreateSession still unanswered.
  ~PortalShortcuts();

  /// Opens the session and binds `shortcut` in it as "toggle_window", without waiting:
  /// `done` runs from the loop when the desktop has answered (which may take a dialog) or
  /// after `patience`, and again with the outcome of each later registration made by
  /// itself, until release_all(). The shortcut counts as bound only when the answer lists
  /// it; the answer also tells which keys the desktop gave. `handler` runs on the
  /// event-loop thread at every press and release.
  void bind(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
            std::function<void(ShortcutOutcome)> done,
            std::chrono::milliseconds patience = kPortalPatience);
  /// Closes the session, which unbinds its shortcut; a bind still waiting for the desktop
  /// is withdrawn (its `done` told so).
  void release_all();
  /// What the desktop shows the user for the shortcut of the next bind().
  void set_description(std::string description) { description_ = std::move(description); }

 private:
  // The shortcut asked for, from bind() until release_all().
  struct Wish {
    Shortcut shortcut;
    std::string trigger;
    std::function<void(ShortcutState)> handler;
    std::function<void(ShortcutOutcome)> tell;
    std::chrono::milliseconds patience;
    std::optional<ShortcutOutcome::Kind> last;  // what was told last; nothing yet
    unsigned renewals_after_failure = 0;        // since it was last bound
    bool renewed_after_end = false;  // bound again after the desktop's side ended a session
  };
  // One registration under way, until its outcome is told.
  struct Attempt {
    LoopTimer limit;
    std::optional<std::string> refused;  // why the first CreateSession was refused
    bool awaiting_closed = false;        // for word that the session at the path is closed
    LoopTimer closed_word_limit;
    unsigned closed_seen_at_create = 0;
  };

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  static void on_session_closed(GDBusConnection*, const char*, const char*, const char*,
                                const char*, GVariant*, gpointer self);
  static void on_backend_session_closed(GDBusConnection*, const char*, const char*, const char*,
                                        const char*, GVariant*, gpointer self);
  static void on_closed(GObject* bus, GAsyncResult* result, gpointer data);

  bool connect();
  /// The shortcut as the portal takes it, in both CreateSession and BindShortcuts.
  GVariant* shortcut_list(const std::string& trigger) const;
  std::string next_request_token();
  void start_attempt();
  void advance();
  void create_session();
  void on_session(PortalOutcome created);
  void open_session(const std::string& session);
  void on_bound(PortalOutcome bound);
  void on_time_limit();
  void settle(ShortcutOutcome outcome);
  void close_session();
  /// Forgets the open session without closing it (the desktop's side ended it).
  void drop_session();
  /// Asks the portal to close the session at `path`, counted in closing_ until it answers.
  void close_session_at(const std::string& path);
  void on_closed_word();
  void on_owner_changed(const PortalOwners::Change& change);
  /// A registration that failed is made again when the desktop's side shows it is back.
  void renew_after_failure();

  std::string description_ = "Show or hide the window";
  GPtr<GDBusConnection> bus_;
  std::string path_;  // where the portal puts the program's session
  std::unique_ptr<PortalOwners> owners_;
  // Word that the session at path_ is closed, from the portal (to its client) and from the
  // desktop's backend behind it.
  SignalSubscription portal_closed_;
  SignalSubscription backend_closed_;
  unsigned closed_seen_ = 0;

  std::optional<Wish> wish_;
  std::optional<Attempt> attempt_;
  std::unique_ptr<PortalRequest> creating_;  // CreateSession, until it is answered
  // False once the attempt that CreateSession was for has ended: the session it opens is
  // then closed as soon as it exists. The session token is the program's one, so a new
  // CreateSession waits until then.
  bool creating_for_attempt_ = false;
  std::unique_ptr<PortalRequest> binding_;  // BindShortcuts, until it is answered
  std::string session_;                     // the session's object path while it is open
  std::chrono::steady_clock::time_point bound_at_;
  SignalSubscription activated_;
  SignalSubscription deactivated_;
  BusMatchRule session_signals_;
  unsigned closing_ = 0;  // Session.Close calls the portal has not answered yet
  // A Close failed or took too long: the session there may still be open on the desktop's
  // side, whatever the portal answers now.
  bool unsettled_ = false;
  LoopTimer unsettled_limit_;
  unsigned portal_generation_ = 0;  // counts the portal's owners; an older one's answers are void
  unsigned requests_ = 0;
  // What the answers of calls still out reach this through; null once this is going.
  std::shared_ptr<PortalShortcuts*> self_;
};

}  // namespace mirel::app::gtk
