/*
 * Small actions shared by page commands and the tray: vetting a web address before it is opened,
 * showing the window, asking the poll thread for a round, opening the configuration file and
 * switching always-on-top so the configuration, window, menu and page agree.
 */
#include "mirel/app/actions.h"

#include "mirel/app/meta.h"
#include "mirel/config.h"
#include "mirel/store.h"
#include "mirel/text_escape.h"

namespace mirel::app {

// Any space or control character refuses the whole address, even after a correct prefix.
bool is_github_web_address(std::string_view url) {
  return url.starts_with(GITHUB_WEB_PREFIX) && !has_control_or_white_space(url);
}

void emit_focus(App& app, bool focused) {
  (void)app.shell.emit("mirel:focus", focused ? "true" : "false");
}

// The page is told it has focus after the three steps, whatever they returned.
void show_main_window(App& app, Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
  emit_focus(app, true);
}

void request_refresh(AppState& state) {
  const auto sender = state.refresh_sender.lock();
  // A poll thread that no longer listens has nothing to be asked.
  if (*sender) (void)(*sender)->send();
}

Result<void, std::string> open_config_file(App& app) {
  const auto path = config_file_path();
  if (!path) return fail(store_error_message(path.error()));
  return app.services.open_target(path->string());
}

// The configuration changes first, so build_meta below already reports the new value; the check
// item is touched only once it exists.
void apply_always_on_top(App& app, bool on) {
  app.state.config.lock()->window.always_on_top = on;
  if (auto window = app.shell.window(MAIN_WINDOW)) (void)window->set_always_on_top(on);
  if (app.check_item_registered) (void)app.shell.set_menu_checked(ON_TOP_ITEM, on);
  emit_meta(app, build_meta(app));
}

}  // namespace mirel::app
