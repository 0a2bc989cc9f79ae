#pragma once
// The small actions the page's commands share with the tray menu.
#include <string>
#include <string_view>

#include "mirel/app/app.h"
#include "mirel/result.h"

namespace mirel::app {

/// The only web addresses the program opens start with this, letter case included.
inline constexpr std::string_view GITHUB_WEB_PREFIX = "https://github.com/";

/// True when `url` starts with GITHUB_WEB_PREFIX, compared byte for byte, and holds no
/// control character, white space or byte that is not UTF-8: what the browser gets must
/// be the one address the page meant, neither cut at a NUL nor split in two.
[[nodiscard]] bool is_github_web_address(std::string_view url);

/// Emits "mirel:focus" with the focus state; a failed emission is dropped.
void emit_focus(App& app, bool focused);

/// Shows, unminimises and focuses the window (each step whatever the last gave),
/// then emits "mirel:focus" true.
void show_main_window(App& app, Window& window);

/// Asks the poll thread for a round now; whether one runs is the poll thread's call.
void request_refresh(AppState& state);

/// Opens the configuration file with its default program; an error text otherwise.
[[nodiscard]] Result<void, std::string> open_config_file(App& app);

/// Sets always-on-top in the configuration in memory, on the window and on the menu's
/// check item, then emits "mirel:meta". The configuration file is not touched.
void apply_always_on_top(App& app, bool on);

}  // namespace mirel::app
