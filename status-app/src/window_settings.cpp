#include <string>
#include <string_view>

#include "mirel/app/shortcut.h"
#include "mirel/app/tray.h"
#include "mirel/text_escape.h"
#include "mirel/unicode.h"

namespace mirel::app {
namespace {

// One line whatever the text and the facility's answer hold.
void report_shortcut_problem(const App& app, std::string_view text, std::string_view why) {
  app.report("Could not register shortcut " + escape_control_characters(text) + ": " +
             escape_control_characters(why));
}

}  // namespace

void apply_window_settings(App& app, const Config& config) {
  if (auto window = app.shell.window(MAIN_WINDOW)) {
    (void)window->set_always_on_top(config.window.always_on_top);
    (void)window->set_visible_on_all_workspaces(config.tray.visible_on_all_workspaces);
    // The dashboard never shows a taskbar button, whatever the configuration says.
    (void)window->set_skip_taskbar(true);
  }
  if (app.check_item_registered) {
    (void)app.shell.set_menu_checked(ON_TOP_ITEM, config.window.always_on_top);
  }

  (void)app.shell.unregister_all_shortcuts();
  const std::string text(trim_white_space(config.shortcuts.toggle_window));
  if (text.empty()) return;
  auto shortcut = parse_shortcut(text);
  if (!shortcut) {
    report_shortcut_problem(app, text, shortcut.error());
    return;
  }
  const auto registered = app.shell.register_shortcut(
      *shortcut, [&app](ShortcutState state) { on_toggle_shortcut(app, state); });
  if (!registered) {
    report_shortcut_problem(app, text, registered.error());
  }
}

}  // namespace mirel::app
