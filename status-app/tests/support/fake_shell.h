#pragma once
// A shell without a display for the tray program's logic: one window "main" whose
// state the test reads and sets, a tray, a shortcut slot, and a record of every event
// emitted to the page. Any request can be made to fail by its name.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/app/shell.h"

namespace mirel::app::testing {

/// What the fake window holds.
struct FakeWindowState {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  Point position;
  Size size{1340, 560};
  int centred = 0;  // how often center() was asked
  bool operator==(const FakeWindowState&) const = default;
};

class FakeWindow final : public Window {
 public:
  ShellResult show() override;
  ShellResult hide() override;
  ShellResult set_focus() override;
  ShellResult unminimize() override;
  ShellResult set_always_on_top(bool on) override;
  ShellResult set_visible_on_all_workspaces(bool on) override;
  ShellResult set_skip_taskbar(bool skip) override;
  ShellResult set_size_physical(Size size) override;
  ShellResult set_size_logical(double width, double height) override;
  ShellResult set_position_physical(Point position) override;
  ShellResult center() override;
  ShellValue<Point> outer_position() override;
  ShellValue<Size> outer_size() override;
  ShellValue<bool> is_visible() override;
  ShellValue<bool> is_focused() override;

  [[nodiscard]] FakeWindowState state() const;
  void set_state(const FakeWindowState& state);
  /// Every request by method name, in order ("show", "set_size_logical 800x600", ...).
  [[nodiscard]] std::vector<std::string> calls() const;
  void clear_calls();
  /// Requests of this method name fail from now on (the state stays unchanged).
  void fail(std::string method);

 private:
  ShellResult request(std::string call, std::string_view method,
                      const std::function<void(FakeWindowState&)>& change);
  template <class T>
  ShellValue<T> query(std::string_view method, const std::function<T(const FakeWindowState&)>& get);

  mutable std::mutex mutex_;
  FakeWindowState state_;
  std::vector<std::string> calls_;
  std::set<std::string, std::less<>> failing_;
};

struct Emitted {
  std::string event;
  std::string payload;
  bool latest = false;  // sent with emit_latest
  bool operator==(const Emitted&) const = default;
};

class FakeShell final : public Shell {
 public:
  FakeShell();

  /// Calls setup, then `session` while the "loop runs", then returns the status the
  /// program asked for (0 when none); or the run error set with fail_run.
  Result<int, std::string> run(const AppDescription& description, ShellHandlers handlers) override;
  void exit(int status) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  ShellValue<std::vector<MonitorRect>> monitors() override;
  ShellResult emit(std::string_view event, std::string_view json_payload) override;
  /// Delivered at once like emit, and recorded as such.
  ShellResult emit_latest(std::string_view event, std::string_view json_payload) override;
  ShellResult create_tray(const TrayDescription& tray) override;
  ShellResult set_tray_tooltip(std::string_view tray_id, std::string_view text) override;
  ShellResult set_menu_checked(std::string_view item_id, bool checked) override;
  ShellValue<bool> menu_checked(std::string_view item_id) override;
  /// Settles at once (with the error set by fail_shortcut), unless outcomes are held.
  void register_shortcut(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                         std::function<void(ShortcutOutcome)> done) override;
  ShellResult unregister_all_shortcuts() override;

  // --- what the test sets
  /// The window; null after remove_window().
  [[nodiscard]] std::shared_ptr<FakeWindow> main_window() const;
  void remove_window();
  /// Monitors listed from now on; nothing makes the listing fail.
  void set_monitors(std::optional<std::vector<MonitorRect>> monitors);
  /// Run with the handlers while the loop "runs".
  void set_session(std::function<void(FakeShell&)> session);
  void fail_run(std::string error);
  void fail_tray(std::string error);
  /// register_shortcut fails with this text from now on; nullopt: it succeeds again.
  void fail_shortcut(std::optional<std::string> error);
  /// register_shortcut settles with this from now on; nullopt: it succeeds as asked again.
  void answer_shortcuts_with(std::optional<ShortcutOutcome> outcome);
  /// Registrations wait, as for a desktop that asks its user, until settle_shortcut().
  void hold_shortcut_outcomes(bool hold);
  /// Settles the registration that waits (as held), as the desktop would answer.
  void settle_shortcut(ShortcutOutcome outcome);
  /// Tells the settled registration an outcome again, as the shell does after registering
  /// it anew by itself (the desktop's side restarted); nothing when none is registered.
  void renew_shortcut(ShortcutOutcome outcome);
  /// Called for every emission, before it is recorded (on the emitting thread).
  void on_emit(std::function<void(const Emitted&)> hook);
  /// Whether emissions are recorded with their payloads (the default) or with an empty one,
  /// for benchmarks whose payloads would not fit in memory all together.
  void keep_payloads(bool keep);

  // --- what the test reads
  [[nodiscard]] std::vector<Emitted> emitted() const;
  /// The payloads of one event, in order.
  [[nodiscard]] std::vector<std::string> payloads(std::string_view event) const;
  void clear_emitted();
  [[nodiscard]] std::vector<int> exit_requests() const;
  [[nodiscard]] std::optional<AppDescription> description() const;
  [[nodiscard]] std::optional<TrayDescription> tray() const;
  [[nodiscard]] std::vector<std::string> tooltips() const;
  [[nodiscard]] std::optional<bool> checked(std::string_view item_id) const;
  /// The shortcut registered now, if any.
  [[nodiscard]] std::optional<Shortcut> shortcut() const;
  [[nodiscard]] int unregister_count() const;
  /// How often register_shortcut was asked.
  [[nodiscard]] int register_count() const;

  // --- acting as the user or the page, through the handlers run() was given
  [[nodiscard]] ShellHandlers& handlers();
  /// Flips the check item as a click does before its menu event is delivered.
  void flip_check_item(std::string_view item_id);
  /// Calls the shortcut's handler as a press or release would.
  void press_shortcut(ShortcutState state);

 private:
  ShellResult record(Emitted emitted);

  mutable std::mutex mutex_;
  std::shared_ptr<FakeWindow> window_;
  std::optional<std::vector<MonitorRect>> monitors_;
  std::function<void(FakeShell&)> session_;
  std::optional<std::string> run_error_;
  std::optional<std::string> tray_error_;
  std::optional<ShortcutOutcome> shortcut_answer_;
  std::function<void(const Emitted&)> emit_hook_;
  bool keep_payloads_ = true;

  std::vector<Emitted> emitted_;
  std::vector<int> exit_requests_;
  std::optional<AppDescription> description_;
  std::optional<TrayDescription> tray_;
  std::vector<std::string> tooltips_;
  std::map<std::string, bool, std::less<>> checked_;
  std::optional<Shortcut> shortcut_;
  std::function<void(ShortcutState)> shortcut_handler_;
  int unregister_count_ = 0;
  int register_count_ = 0;
  bool hold_shortcut_outcomes_ = false;
  std::function<void(ShortcutOutcome)> held_outcome_;
  std::function<void(ShortcutOutcome)> settled_outcome_;  // of the registration that settled
  std::optional<Shortcut> held_shortcut_;
  std::function<void(ShortcutState)> held_handler_;
  ShellHandlers handlers_;
};

}  // namespace mirel::app::testing
