#pragma once
// The tray icon with its menu and tooltip, the global shortcut, and the window
// settings the configuration carries.
#include <future>
#include <string>
#include <string_view>

#include "mirel/app/app.h"
#include "mirel/app/shell.h"
#include "mirel/config.h"
#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel::app {

/// The tray icon "main" with its seven menu entries in display order; the check item
/// "on_top" starts as `always_on_top` says.
[[nodiscard]] TrayDescription tray_description(bool always_on_top);

/// Builds the tray icon and menu and registers the check item; the shell's error
/// ends the setup.
[[nodiscard]] ShellResult build_tray(App& app, const Config& config);

/// A left-button release over the icon toggles the window; nothing else does anything.
void handle_tray_event(App& app, const TrayEvent& event);

/// Runs the action of the chosen menu entry.
void handle_menu_event(App& app, std::string_view id);

/// Hides the window when it is visible and focused, else shows and focuses it.
void toggle_main_window(App& app);

/// A press of the global shortcut toggles the window; a release does nothing.
void on_toggle_shortcut(App& app, ShortcutState state);

/// Applies always-on-top, all workspaces, no taskbar button, the check item and the
/// global shortcut from `config`; problems with the shortcut go to standard error, and so
/// do keys the desktop gave in place of the configured ones (or none), also when the shell
/// registers the shortcut anew by itself, then only when that says something new. A
/// shortcut text unchanged from the last one that is bound, still being bound, or declined
/// by the desktop's user is left as it is. Returns at once; the future is ready once the
/// registration this call asked for has settled (and a problem been reported). Nothing in
/// the program waits for it (a desktop may ask its user first); tests do.
std::shared_future<void> apply_window_settings(App& app, const Config& config);

/// The tooltip text for the snapshot, the oldest fetch shown in local "%H:%M".
[[nodiscard]] std::string tooltip_text(const Snapshot& snapshot, Time now);

/// Sets the tray icon's tooltip from the snapshot and the clock.
void update_tray_tooltip(App& app);

}  // namespace mirel::app
