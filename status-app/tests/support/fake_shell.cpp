/*
 * Fakes the shell and its one window in memory, each behind its own mutex. Window requests go
 * through request(), which logs the call, refuses methods marked as failing and otherwise changes
 * the state; query() reads that state under the same lock. FakeShell stores the handlers given to
 * run(), calls setup and then the test's session, and records emissions, tray, check items,
 * tooltips, shortcut and exit statuses. Hooks, outcomes and handlers are copied under the lock and
 * called after it is released, so they may call back into the shell. A shortcut registration
 * either settles at once or is held until settle_shortcut().
 */
#include "fake_shell.h"

#include <fmt/core.h>

#include <utility>

namespace mirel::app::testing {

// --- FakeWindow

ShellResult FakeWindow::request(std::string call, std::string_view method,
                                const std::function<void(FakeWindowState&)>& change) {
  std::lock_guard lock(mutex_);
  // The call is logged before the failure check, so calls() also lists requests that failed.
  calls_.push_back(std::move(call));
  // Failure is matched on the method name, not the call text: failing "set_size_logical" fails
  // every size.
  if (failing_.contains(method)) return mirel::fail(std::string(method) + " failed");
  change(state_);
  return {};
}

template <class T>
ShellValue<T> FakeWindow::query(std::string_view method,
                                const std::function<T(const FakeWindowState&)>& get) {
  std::lock_guard lock(mutex_);
  // Queries are not logged in calls_, only checked against the failing set.
  if (failing_.contains(method)) return mirel::fail(std::string(method) + " failed");
  return get(state_);
}

ShellResult FakeWindow::show() {
  return request("show", "show", [](FakeWindowState& s) { s.visible = true; });
}

ShellResult FakeWindow::hide() {
  return request("hide", "hide", [](FakeWindowState& s) {
    s.visible = false;
    // Hiding also drops focus, so is_focused() answers false for a hidden window.
    s.focused = false;
  });
}

ShellResult FakeWindow::set_focus() {
  return request("set_focus", "set_focus", [](FakeWindowState& s) {
    // On a hidden window this still succeeds but leaves focus unchanged.
    if (s.visible) s.focused = true;
  });
}

ShellResult FakeWindow::unminimize() {
  return request("unminimize", "unminimize", [](FakeWindowState& s) { s.minimized = false; });
}

ShellResult FakeWindow::set_always_on_top(bool on) {
  return request(fmt::format("set_always_on_top {}", on), "set_always_on_top",
                 [on](FakeWindowState& s) { s.always_on_top = on; });
}

ShellResult FakeWindow::set_visible_on_all_workspaces(bool on) {
  return request(fmt::format("set_visible_on_all_workspaces {}", on),
                 "set_visible_on_all_workspaces",
                 [on](FakeWindowState& s) { s.all_workspaces = on; });
}

ShellResult FakeWindow::set_skip_taskbar(bool skip) {
  return request(fmt::format("set_skip_taskbar {}", skip), "set_skip_taskbar",
                 [skip](FakeWindowState& s) { s.skip_taskbar = skip; });
}

ShellResult FakeWindow::set_size_physical(Size size) {
  return request(fmt::format("set_size_physical {}x{}", size.width, size.height),
                 "set_size_physical", [size](FakeWindowState& s) { s.size = size; });
}

ShellResult FakeWindow::set_size_logical(double width, double height) {
  // A monitor with a scale factor of 1.
  return request(
      fmt::format("set_size_logical {}x{}", width, height), "set_size_logical",
      [width, height](FakeWindowState& s) {
        // The cast truncates: 800.7 x 600.2 becomes 800 x 600.
        s.size = Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      });
}

ShellResult FakeWindow::set_position_physical(Point position) {
  return request(fmt::format("set_position_physical {},{}", position.x, position.y),
                 "set_position_physical",
                 [position](FakeWindowState& s) { s.position = position; });
}

ShellResult FakeWindow::center() {
  // Only counts the request; position stays as it was.
  return request("center", "center", [](FakeWindowState& s) { ++s.centred; });
}

ShellValue<Point> FakeWindow::outer_position() {
  return query<Point>("outer_position", [](const FakeWindowState& s) { return s.position; });
}

ShellValue<Size> FakeWindow::outer_size() {
  return query<Size>("outer_size", [](const FakeWindowState& s) { return s.size; });
}

ShellValue<bool> FakeWindow::is_visible() {
  return query<bool>("is_visible", [](const FakeWindowState& s) { return s.visible; });
}

ShellValue<bool> FakeWindow::is_focused() {
  return query<bool>("is_focused", [](const FakeWindowState& s) { return s.focused; });
}

FakeWindowState FakeWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeWindow::set_state(const FakeWindowState& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeWindow::fail(std::string method) {
  std::lock_guard lock(mutex_);
  failing_.insert(std::move(method));
}

// --- FakeShell

FakeShell::FakeShell()
    : window_(std::make_shared<FakeWindow>()),
      monitors_(std::vector<MonitorRect>{{0, 0, 1920, 1080}}) {}

Result<int, std::string> FakeShell::run(const AppDescription& description, ShellHandlers handlers) {
  std::function<void(FakeShell&)> session;
  {
    std::lock_guard lock(mutex_);
    // A run error returns before anything is stored, so handlers() keeps what it held before.
    if (run_error_) return mirel::fail(*run_error_);
    description_ = description;
    handlers_ = std::move(handlers);
    // The session is copied under the lock and run after it, so it can call any shell method.
    session = session_;
  }
  // When setup fails, the session never runs and its error becomes run's error.
  if (auto ready = handlers_.setup(); !ready) return mirel::fail(ready.error());
  if (session) session(*this);
  std::lock_guard lock(mutex_);
  // The first exit request wins: exit(3) then exit(0) makes run return 3.
  return exit_requests_.empty() ? 0 : exit_requests_.front();
}

void FakeShell::exit(int status) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(status);
}

std::shared_ptr<Window> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Only "main" is known; after remove_window() even "main" gives null.
  if (label != "main") return nullptr;
  return window_;
}

ShellValue<std::vector<MonitorRect>> FakeShell::monitors() {
  std::lock_guard lock(mutex_);
  // A test sets nullopt to make the listing fail.
  if (!monitors_) return mirel::fail(std::string("no monitors"));
  return *monitors_;
}

ShellResult FakeShell::emit(std::string_view event, std::string_view json_payload) {
  return record(Emitted{std::string(event), std::string(json_payload)});
}

ShellResult FakeShell::emit_latest(std::string_view event, std::string_view json_payload) {
  return record(Emitted{std::string(event), std::string(json_payload), true});
}

ShellResult FakeShell::record(Emitted emitted) {
  std::function<void(const Emitted&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = emit_hook_;
  }
  // The hook sees the full payload even when payloads are not kept, because clearing comes after
  // it.
  if (hook) hook(emitted);
  std::lock_guard lock(mutex_);
  if (!keep_payloads_) emitted.payload.clear();
  emitted_.push_back(std::move(emitted));
  return {};
}

ShellResult FakeShell::create_tray(const TrayDescription& tray) {
  std::lock_guard lock(mutex_);
  if (tray_error_) return mirel::fail(*tray_error_);
  tray_ = tray;
  // Only check entries get a slot; a second tray adds or overwrites slots by id and keeps older
  // ones.
  for (const auto& entry : tray.menu) {
    if (entry.kind == MenuEntry::Kind::Check) checked_[entry.id] = entry.checked;
  }
  return {};
}

ShellResult FakeShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  std::lock_guard lock(mutex_);
  // Fails when no tray exists yet or the id differs from the created one.
  if (!tray_ || tray_->id != tray_id) return mirel::fail(std::string("no such tray icon"));
  tooltips_.emplace_back(text);
  return {};
}

ShellResult FakeShell::set_menu_checked(std::string_view item_id, bool checked) {
  std::lock_guard lock(mutex_);
  const auto found = checked_.find(item_id);
  // Unknown ids fail rather than creating a slot; only create_tray creates them.
  if (found == checked_.end()) return mirel::fail(std::string("no such check item"));
  found->second = checked;
  return {};
}

ShellValue<bool> FakeShell::menu_checked(std::string_view item_id) {
  std::lock_guard lock(mutex_);
  const auto found = checked_.find(item_id);
  if (found == checked_.end()) return mirel::fail(std::string("no such check item"));
  return found->second;
}

void FakeShell::register_shortcut(const Shortcut& shortcut,
                                  std::function<void(ShortcutState)> handler,
                                  std::function<void(ShortcutOutcome)> done) {
  std::function<void(ShortcutOutcome)> withdrawn;
  ShortcutOutcome outcome = ShortcutOutcome::bound();
  {
    std::lock_guard lock(mutex_);
    // Counted even when the registration then fails or is held.
    ++register_count_;
    // A new registration replaces one still waiting; that one is told it was withdrawn.
    withdrawn = std::exchange(held_outcome_, nullptr);
    settled_outcome_ = nullptr;
    // A held registration keeps its shortcut, handler and callback for settle_shortcut; nothing is
    // installed yet.
    if (hold_shortcut_outcomes_) {
      held_outcome_ = std::move(done);
      held_shortcut_ = shortcut;
      held_handler_ = std::move(handler);
    } else {
      if (shortcut_answer_) outcome = *shortcut_answer_;
      // A failed answer installs nothing and leaves any earlier shortcut and handler in place.
      if (outcome.is_bound()) {
        shortcut_ = shortcut;
        shortcut_handler_ = std::move(handler);
      }
      // Kept as a copy, because done is still called below, so renew_shortcut can answer it again.
      settled_outcome_ = done;
    }
  }
  // Outcomes are told outside the lock: they may ask the shell again.
  if (withdrawn) withdrawn(ShortcutOutcome::withdrawn());
  if (done) done(std::move(outcome));
}

void FakeShell::settle_shortcut(ShortcutOutcome outcome) {
  std::function<void(ShortcutOutcome)> done;
  {
    std::lock_guard lock(mutex_);
    done = std::exchange(held_outcome_, nullptr);
    settled_outcome_ = done;
    // Installs only for a bound outcome and only when a registration waits; otherwise the held
    // parts are discarded.
    if (outcome.is_bound() && held_shortcut_) {
      shortcut_ = held_shortcut_;
      shortcut_handler_ = std::move(held_handler_);
    }
    held_shortcut_.reset();
    held_handler_ = nullptr;
  }
  if (done) done(std::move(outcome));
}

void FakeShell::renew_shortcut(ShortcutOutcome outcome) {
  std::function<void(ShortcutOutcome)> done;
  {
    std::lock_guard lock(mutex_);
    // Repeats to the settled callback without touching the installed shortcut.
    done = settled_outcome_;
  }
  if (done) done(std::move(outcome));
}

void FakeShell::hold_shortcut_outcomes(bool hold) {
  std::lock_guard lock(mutex_);
  hold_shortcut_outcomes_ = hold;
}

int FakeShell::register_count() const {
  std::lock_guard lock(mutex_);
  return register_count_;
}

ShellResult FakeShell::unregister_all_shortcuts() {
  std::function<void(ShortcutOutcome)> withdrawn;
  {
    std::lock_guard lock(mutex_);
    ++unregister_count_;
    shortcut_.reset();
    // Dropping the handler makes later press_shortcut calls do nothing.
    shortcut_handler_ = nullptr;
    withdrawn = std::exchange(held_outcome_, nullptr);
    // Forgetting the settled callback makes renew_shortcut do nothing until the next registration
    // settles.
    settled_outcome_ = nullptr;
    held_shortcut_.reset();
    held_handler_ = nullptr;
  }
  if (withdrawn) withdrawn(ShortcutOutcome::withdrawn());
  return {};
}

std::shared_ptr<FakeWindow> FakeShell::main_window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

void FakeShell::remove_window() {
  std::lock_guard lock(mutex_);
  window_.reset();
}

void FakeShell::set_monitors(std::optional<std::vector<MonitorRect>> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeShell::set_session(std::function<void(FakeShell&)> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

void FakeShell::fail_run(std::string error) {
  std::lock_guard lock(mutex_);
  run_error_ = std::move(error);
}

void FakeShell::fail_tray(std::string error) {
  std::lock_guard lock(mutex_);
  tray_error_ = std::move(error);
}

void FakeShell::fail_shortcut(std::optional<std::string> error) {
  // An error text becomes a failed outcome; nullopt clears the answer, so registrations bind
  // again.
  answer_shortcuts_with(error ? std::optional(ShortcutOutcome::failed(std::move(*error)))
                              : std::nullopt);
}

void FakeShell::answer_shortcuts_with(std::optional<ShortcutOutcome> outcome) {
  std::lock_guard lock(mutex_);
  shortcut_answer_ = std::move(outcome);
}

void FakeShell::keep_payloads(bool keep) {
  std::lock_guard lock(mutex_);
  keep_payloads_ = keep;
}

void FakeShell::on_emit(std::function<void(const Emitted&)> hook) {
  std::lock_guard lock(mutex_);
  emit_hook_ = std::move(hook);
}

std::vector<Emitted> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> FakeShell::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const auto& e : emitted_) {
    // With payloads not kept, each entry here is an empty string.
    if (e.event == event) found.push_back(e.payload);
  }
  return found;
}

void FakeShell::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

std::optional<AppDescription> FakeShell::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}

std::optional<TrayDescription> FakeShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<std::string> FakeShell::tooltips() const {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

std::optional<bool> FakeShell::checked(std::string_view item_id) const {
  std::lock_guard lock(mutex_);
  const auto found = checked_.find(item_id);
  if (found == checked_.end()) return std::nullopt;
  return found->second;
}

std::optional<Shortcut> FakeShell::shortcut() const {
  std::lock_guard lock(mutex_);
  return shortcut_;
}

int FakeShell::unregister_count() const {
  std::lock_guard lock(mutex_);
  return unregister_count_;
}

// Returned without the lock; it holds what the last successful run() stored.
ShellHandlers& FakeShell::handlers() { return handlers_; }

void FakeShell::flip_check_item(std::string_view item_id) {
  std::lock_guard lock(mutex_);
  auto found = checked_.find(item_id);
  // Unknown ids are ignored, and no menu event is sent; the test delivers that through handlers().
  if (found != checked_.end()) found->second = !found->second;
}

void FakeShell::press_shortcut(ShortcutState state) {
  std::function<void(ShortcutState)> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it, so the handler may register or unregister
    // shortcuts.
    handler = shortcut_handler_;
  }
  if (handler) handler(state);
}

}  // namespace mirel::app::testing
