/*
 * Builds the tray icon and its menu and routes their events: a left-button release on the icon
 * toggles the main window, and each menu id goes to its action. The always-on-top check item takes
 * its starting state from the configuration. Its state is read back from the shell only once
 * build_tray has succeeded.
 */
#include "mirel/app/tray.h"

#include "mirel/app/actions.h"
#include "mirel/app/window.h"

namespace mirel::app {
namespace {

MenuEntry item(std::string id, std::string label) {
  return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(label), false};
}

MenuEntry separator() { return MenuEntry{MenuEntry::Kind::Separator, {}, {}, false}; }

}  // namespace

TrayDescription tray_description(bool always_on_top) {
  TrayDescription tray;
  tray.id = MAIN_WINDOW;
  tray.tooltip = "Mirel Status";
  // With the menu kept off the left button, a left click reaches handle_tray_event and toggles the
  // window instead.
  tray.menu_on_left_click = false;
  tray.menu = {
      item("toggle", "Show / Hide"),
      item("refresh", "Refresh Now"),
      MenuEntry{MenuEntry::Kind::Check, std::string(ON_TOP_ITEM), "Always on Top", always_on_top},
      separator(),
      item("open_config", "Edit Config\u2026"),
      separator(),
      item("quit", "Quit Mirel Status"),
  };
  return tray;
}

ShellResult build_tray(App& app, const Config& config) {
  if (auto built = app.shell.create_tray(tray_description(config.window.always_on_top)); !built) {
    return built;
  }
  // Set only after creation succeeds, so the menu is never asked about a check item that does not
  // exist.
  app.check_item_registered = true;
  return {};
}

void handle_tray_event(App& app, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    toggle_main_window(app);
  }
}

void handle_menu_event(App& app, std::string_view id) {
  if (id == "toggle") {
    toggle_main_window(app);
  } else if (id == "refresh") {
    request_refresh(app.state);
  } else if (id == ON_TOP_ITEM) {
    // The menu has already flipped the item; its new state is the wish.
    bool checked = false;
    if (app.check_item_registered) checked = app.shell.menu_checked(ON_TOP_ITEM).value_or(false);
    apply_always_on_top(app, checked);
  } else if (id == "open_config") {
    (void)open_config_file(app);
  } else if (id == "quit") {
    // Saved before exiting, so the last recorded geometry is written if it changed.
    save_window_state(app);
    app.shell.exit(0);
  }
}

void toggle_main_window(App& app) {
  const auto window = app.shell.window(MAIN_WINDOW);
  if (!window) return;
  // A window that is visible but not focused is brought forward, not hidden.
  if (!window->is_visible().value_or(false) || !window->is_focused().value_or(false)) {
    show_main_window(app, *window);
    return;
  }
  (void)window->hide();
}

void on_toggle_shortcut(App& app, ShortcutState state) {
  // Only the press toggles, so one keystroke toggles the window once.
  if (state == ShortcutState::Pressed) toggle_main_window(app);
}

}  // namespace mirel::app
