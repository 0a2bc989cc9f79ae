#include <memory>
#include <string>
#include <string_view>

#include "mirel/app/shortcut.h"
#include "mirel/app/tray.h"
#include "mirel/text_escape.h"
#include "mirel/unicode.h"

namespace mirel::app {
namespace {

using Status = ShortcutBinding::Status;

// One line whatever the text and the facility's answer hold.
void report_shortcut_problem(const App& app, std::string_view text, std::string_view why) {
  app.report("Could not register shortcut " + escape_control_characters(text) + ": " +
             escape_control_characters(why));
}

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

std::shared_future<void> apply_shortcut(App& app, const Config& config) {
  const std::string text(trim_white_space(config.shortcuts.toggle_window));
  {
    // A desktop may confirm every binding with its user: one that is bound (or on its
    // way, its outcome reported when it comes) stays as it is when the text did not
    // change, and nothing here waits for it.
    const auto binding = app.shortcut.lock();
    if (!text.empty() && text == binding->text &&
        (binding->status == Status::Bound || binding->status == Status::Pending)) {
      return settled_now();
    }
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
  auto outcome_known = std::make_shared<std::promise<void>>();
  std::shared_future<void> settled = outcome_known->get_future().share();
  const unsigned generation = begin_binding(app, text, Status::Pending);
  app.shell.register_shortcut(
      *shortcut, [&app](ShortcutState state) { on_toggle_shortcut(app, state); },
      [&app, text, generation, outcome_known](const ShellResult& registered) {
        bool current = false;
        {
          const auto binding = app.shortcut.lock();
          current = binding->generation == generation;
          if (current) binding->status = registered ? Status::Bound : Status::Failed;
        }
        // A registration replaced before it settled is nobody's concern any more.
        if (current && !registered) report_shortcut_problem(app, text, registered.error());
        outcome_known->set_value();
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
