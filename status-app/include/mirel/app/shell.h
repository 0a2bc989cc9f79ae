#pragma once
// The desktop shell the tray program lives in: one window holding the dashboard page,
// a tray icon with its menu, a global shortcut, and the bridge between the page and the
// program. The program's logic sees only this interface; one backend implements it on
// GTK 3 and WebKitGTK, and the unit tests use a fake.
//
// Threads: every method may be called from any thread. Calls made off the event-loop
// thread are carried over to it by the backend, in call order: requests that return
// only a ShellResult are queued and report success at once; requests that return a value
// wait for it; register_shortcut reports through its completion. Never call the shell
// while holding a lock that an event-loop handler may take.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirel/result.h"

namespace mirel::app {

/// A shell request that failed carries the shell's own text.
using ShellResult = Result<void, std::string>;
template <class T>
using ShellValue = Result<T, std::string>;

/// The range of window positions and the largest window size the display system
/// takes: X11 carries them as 16-bit numbers. Anything outside must be brought within
/// before it is converted, or it wraps around.
inline constexpr std::int32_t MIN_DISPLAY_COORDINATE = -32768;
inline constexpr std::int32_t MAX_DISPLAY_COORDINATE = 32767;

/// Physical pixels in desktop coordinates.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

/// A monitor's whole area (not its work area), physical pixels, desktop coordinates.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

/// The dashboard window "main". A handle may outlive the window itself: requests on a
/// window that is gone fail.
class Window {
 public:
  virtual ~Window() = default;

  virtual ShellResult show() = 0;
  virtual ShellResult hide() = 0;
  virtual ShellResult set_focus() = 0;
  virtual ShellResult unminimize() = 0;
  virtual ShellResult set_always_on_top(bool on) = 0;
  virtual ShellResult set_visible_on_all_workspaces(bool on) = 0;
  virtual ShellResult set_skip_taskbar(bool skip) = 0;
  /// Outer size in physical pixels.
  virtual ShellResult set_size_physical(Size size) = 0;
  /// Outer size in logical pixels, scaled by the window's monitor.
  virtual ShellResult set_size_logical(double width, double height) = 0;
  /// Outer top-left corner in physical pixels, as the user's own place for the window:
  /// a window manager keeps it even partly off-screen.
  virtual ShellResult set_position_physical(Point position) = 0;
  /// Centres the window on its monitor, a place of the program's choosing.
  virtual ShellResult center() = 0;

  [[nodiscard]] virtual ShellValue<Point> outer_position() = 0;
  [[nodiscard]] virtual ShellValue<Size> outer_size() = 0;
  [[nodiscard]] virtual ShellValue<bool> is_visible() = 0;
  [[nodiscard]] virtual ShellValue<bool> is_focused() = 0;
};

// ---------------------------------------------------------------------------
// What the shell is built from

struct WindowDescription {
  std::string label = "main";
  std::string page = "index.html";  // served from the page files built into the program
  std::string title = "Mirel Status";
  double width = 1340.0;  // logical pixels
  double height = 560.0;
  double min_width = 520.0;
  double min_height = 240.0;
  bool centered = true;
  bool transparent = true;
  bool visible = false;      // shown later by the page's window_ready
  bool decorations = false;  // the page draws its own title bar, buttons and grip
  bool resizable = true;
};

/// The application's version, shown to the page as well.
inline constexpr std::string_view APP_VERSION = "0.1.0";

struct AppDescription {
  std::string product_name = "Mirel Status";
  std::string version{APP_VERSION};
  std::string identifier = "com.dallowmeade.mirel-status";
  WindowDescription window;
};

// ---------------------------------------------------------------------------
// Tray icon and menu

struct MenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;  // empty for separators
  std::string label;
  bool checked = false;  // check items only
};

struct TrayDescription {
  std::string id = "main";
  std::string tooltip;
  std::vector<MenuEntry> menu;  // in display order
  bool menu_on_left_click = false;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

/// A pointer event on the tray icon.
struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// ---------------------------------------------------------------------------
// Global shortcut

/// One key with its modifiers, independent of any backend's text form.
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // a canonical key name: "G", "7", "F5", "Space", "PageUp", ...
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

/// How a registration of a global shortcut ended.
struct ShortcutOutcome {
  enum class Kind {
    Bound,      // the program has the shortcut
    Failed,     // it has not; `why` says why, and asking again may succeed
    Declined,   // the desktop's user declined it; `why` says so
    Withdrawn,  // let go of before it settled (replaced, or the program is ending)
  };
  /// Bound only: the keys the desktop gave, which may not be the ones asked for (it keeps
  /// the binding its user or an earlier run chose, or none).
  enum class Keys {
    Asked,     // the keys asked for
    Other,     // other keys, named in `desktop_keys` in the desktop's words
    Unread,    // keys described in words the program cannot read, `desktop_keys` as written
    NoneKept,  // no key at all: the desktop's user cleared it
  };
  Kind kind = Kind::Bound;
  std::string why;
  Keys keys = Keys::Asked;
  std::string desktop_keys;

  /// Bound to the keys asked for, or (given a description) to the other keys it names.
  [[nodiscard]] static ShortcutOutcome bound(std::string desktop_keys = {}) {
    const Keys keys = desktop_keys.empty() ? Keys::Asked : Keys::Other;
    return {Kind::Bound, {}, keys, std::move(desktop_keys)};
  }
  [[nodiscard]] static ShortcutOutcome bound_to(Keys keys, std::string desktop_keys = {}) {
    return {Kind::Bound, {}, keys, std::move(desktop_keys)};
  }
  [[nodiscard]] static ShortcutOutcome failed(std::string why) {
    return {Kind::Failed, std::move(why), Keys::Asked, {}};
  }
  [[nodiscard]] static ShortcutOutcome declined(std::string why) {
    return {Kind::Declined, std::move(why), Keys::Asked, {}};
  }
  [[nodiscard]] static ShortcutOutcome withdrawn() {
    return {Kind::Withdrawn, {}, Keys::Asked, {}};
  }
  [[nodiscard]] bool is_bound() const { return kind == Kind::Bound; }
};

// ---------------------------------------------------------------------------
// Events from the shell to the program

struct WindowEvent {
  enum class Kind { Moved, Resized, CloseRequested, Focused, Other };
  Kind kind = Kind::Other;
  bool focused = false;  // Focused only: the new focus state
};

/// What a window-event handler decides about a close request.
enum class CloseAction { Proceed, Prevent };

/// The reply to one command from the page: JSON text on success, an error text.
using CommandReply = Result<std::string, std::string>;

/// The program's handlers, all called on the event-loop thread.
struct ShellHandlers {
  /// Once, when the loop is ready and the hidden window exists; an error ends the run.
  std::function<ShellResult()> setup;
  /// Every event of the window; the result only matters for CloseRequested.
  std::function<CloseAction(const WindowEvent&)> window_event;
  /// One command from the page; nothing for a name the program does not know, which
  /// the shell then rejects with its own text.
  std::function<std::optional<CommandReply>(std::string_view name, const nlohmann::json& args)>
      command;
  std::function<void(const TrayEvent&)> tray_event;
  std::function<void(std::string_view menu_id)> menu_event;
};

class Shell {
 public:
  virtual ~Shell() = default;

  /// Builds the window from `description` (hidden), loads the page and runs the event
  /// loop on the calling thread until exit() is asked for or the window closes; returns
  /// the exit status. An error text when the shell cannot be built or run.
  [[nodiscard]] virtual Result<int, std::string> run(const AppDescription& description,
                                                     ShellHandlers handlers) = 0;
  /// Ends the event loop with `status`; returns at once.
  virtual void exit(int status) = 0;

  /// The window of that label, or null when there is none.
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  /// Every monitor, in the order the system lists them.
  [[nodiscard]] virtual ShellValue<std::vector<MonitorRect>> monitors() = 0;

  /// Delivers `event` with `json_payload` (JSON text) to the page's listeners.
  virtual ShellResult emit(std::string_view event, std::string_view json_payload) = 0;
  /// Like emit, for an event of which the page needs only the newest payload: one that has
  /// not reached the page yet is replaced by a newer one of the same event, so however
  /// slowly the page takes them at most one waits (a backend may hold it back while the
  /// page is busy with the one before). Its order against other events is not kept.
  virtual ShellResult emit_latest(std::string_view event, std::string_view json_payload) = 0;

  /// Builds the tray icon with its menu; the icon is the application's, else a
  /// built-in image. Without a tray host the icon simply stays unseen.
  virtual ShellResult create_tray(const TrayDescription& tray) = 0;
  virtual ShellResult set_tray_tooltip(std::string_view tray_id, std::string_view text) = 0;
  /// A check item of the tray menu.
  virtual ShellResult set_menu_checked(std::string_view item_id, bool checked) = 0;
  [[nodiscard]] virtual ShellValue<bool> menu_checked(std::string_view item_id) = 0;

  /// Grabs `shortcut` for the whole desktop; `handler` runs on the event-loop thread at
  /// presses (and releases, where the desktop reports them). Returns at once; `done` gets
  /// the outcome on the event-loop thread (or on the calling thread when it is known at
  /// once): a key another program holds or a desktop that does not answer fails, a
  /// registration let go of before it settled (by unregister_all_shortcuts or the end of
  /// the loop) is withdrawn. A desktop may ask its user first, so nothing should wait for
  /// `done`. `done` is told again each time the shell registers the shortcut anew by
  /// itself (the desktop's side restarted or ended the binding), with that outcome, until
  /// the shortcut is let go of.
  virtual void register_shortcut(const Shortcut& shortcut,
                                 std::function<void(ShortcutState)> handler,
                                 std::function<void(ShortcutOutcome)> done) = 0;
  virtual ShellResult unregister_all_shortcuts() = 0;
};

}  // namespace mirel::app
