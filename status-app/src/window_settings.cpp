#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "mirel/app/shortcut.h"
#include "mirel/app/tray.h"
#include "mirel/text_escape.h"
#include "mirel/unicode.h"

namespace mirel::app {
namespace {

using Status = ShortcutBinding::Status;

std::shared_future<void> settled_now() {
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

// Records what the program now asks for; the generation of this registration.
unsigned begin_binding(App& app, const std::string& text, Status status) {
  const auto binding = app.shortcut.lock();
  binding->text = text;
  binding->status = status;
  return ++binding->generation;
}

// What standard error says of an outcome: why it failed, or which keys the desktop gave in
// place of the ones the text asks for (it keeps the binding its user or an earlier run
// chose, and only its own settings change it); empty when there is nothing to say.
std::string outcome_line(std::string_view text, const ShortcutOutcome& outcome) {
  const std::string shown = escape_control_characters(text);
  if (outcome.kind == ShortcutOutcome::Kind::Withdrawn) return {};
  if (!outcome.is_bound()) {
    return "Could not register shortcut " + shown + ": " + escape_control_characters(outcome.why);
  }
  const std::string keys = escape_control_characters(outcome.desktop_keys);
  switch (outcome.keys) {
    case ShortcutOutcome::Keys::Asked:
      return {};
    case ShortcutOutcome::Keys::Other:
      return "Shortcut " + shown + " is not in use: the desktop keeps " + keys +
             " for showing and hiding the window; change it in the desktop's shortcut settings";
    case ShortcutOutcome::Keys::Unread:
      return "Shortcut " + shown + " may not be in use: the desktop keeps \"" + keys +
             "\" for showing and hiding the window; change it in the desktop's shortcut "
             "settings";
    case ShortcutOutcome::Keys::NoneKept:
      return "Shortcut " + shown +
             " is not in use: the desktop keeps no key for showing and hiding the window; set "
             "one in the desktop's shortcut settings";
  }
  return {};
}

// One line whatever the text and the facility's answer hold.
void report_shortcut_problem(const App& app, std::string_view text, std::string_view why) {
  app.report(outcome_line(text, ShortcutOutcome::failed(std::string(why))));
}

// What one registration has told so far: its first outcome settles the caller's future,
// and a later one (the shell registered it anew by itself) is said only when it says
// something new.
struct Told {
  std::promise<void> settled;
  bool first = true;
  std::string last_line;
};

// Whether a reload leaves the registration of `text` as it is: one bound, on its way (its
// outcome reported when it comes) or declined by the desktop's user is not asked for again
// while the text is unchanged.
bool kept(const ShortcutBinding& binding, const std::string& text) {
  return !text.empty() && text == binding.text &&
         (binding.status == Status::Bound || binding.status == Status::Pending ||
          binding.status == Status::Declined);
}

Status status_after(const ShortcutOutcome& outcome) {
  switch (outcome.kind) {
    case ShortcutOutcome::Kind::Bound:
      return Status::Bound;
    case ShortcutOutcome::Kind::Declined:
      return Status::Declined;
    case ShortcutOutcome::Kind::Failed:
    case ShortcutOutcome::Kind::Withdrawn:
      break;
  }
  return Status::Failed;
}

std::shared_future<void> apply_shortcut(App& app, const Config& config) {
  const std::string text(trim_white_space(config.shortcuts.toggle_window));
  {
    const auto binding = app.shortcut.lock();
    if (kept(*binding, text)) return settled_now();
    // Whatever the registration asked for before says once it is let go of is stale.
    ++binding->generation;
  }
  (void)app.shell.unregister_all_shortcuts();
  if (text.empty()) {
    (void)begin_binding(app, text, Status::None);
    return settled_now();
  }
  auto shortcut = parse_shortcut(text);
  if (!shortcut) {
    (void)begin_binding(app, text, Status::Failed);
    report_shortcut_problem(app, text, shortcut.error());
    return settled_now();
  }
  auto told = std::make_shared<Told>();
  std::shared_future<void> settled = told->settled.get_future().share();
  const unsigned generation = begin_binding(app, text, Status::Pending);
  app.shell.register_shortcut(
      *shortcut, [&app](ShortcutState state) { on_toggle_shortcut(app, state); },
      [&app, text, generation, told](const ShortcutOutcome& outcome) {
        // Let go of (replaced, or the program is ending): nothing failed, nothing to say.
        bool current = outcome.kind != ShortcutOutcome::Kind::Withdrawn;
        if (current) {
          const auto binding = app.shortcut.lock();
          current = binding->generation == generation;
          if (current) binding->status = status_after(outcome);
        }
        // A registration replaced before it settled is nobody's concern any more.
        if (current) {
          std::string line = outcome_line(text, outcome);
          if (!line.empty() && line != told->last_line) app.report(line);
          told->last_line = std::move(line);
        }
        if (std::exchange(told->first, false)) told->settled.set_value();
      });
  return settled;
}

}  // namespace

std::shared_future<void> apply_window_settings(App& app, const Config& config) {
  if (auto window = app.shell.window(MAIN_WINDOW)) {
    (void)window->set_always_on_top(config.window.always_on_top);
    (void)window->set_visible_on_all_workspaces(config.tray.visible_on_all_workspaces);
    // The dashboard never shows a taskbar button, whatever the configuration says.
    (void)window->set_skip_taskbar(true);
  }
  if (app.check_item_registered) {
    (void)app.shell.set_menu_checked(ON_TOP_ITEM, config.window.always_on_top);
  }
  return apply_shortcut(app, config);
}

}  // namespace mirel::app
