#include "mirel/app/window.h"

#include "mirel/app/actions.h"
#include "mirel/app/window_state.h"
#include "mirel/store.h"

namespace mirel::app {
namespace {

void record_geometry(App& app) {
  const auto window = app.shell.window(MAIN_WINDOW);
  if (!window) return;
  const auto position = window->outer_position();
  const auto size = window->outer_size();
  if (!position || !size) return;
  if (size->width == 0 || size->height == 0) return;
  // Nothing is recorded while the window is hidden: during placement, or in the tray.
  const auto visible = window->is_visible();
  if (!visible || !*visible) return;
  app.state.window_geometry.set(WindowState{position->x, position->y, size->width, size->height});
  // Stored before flagged, so a save that clears the flag always sees this rectangle.
  app.state.window_dirty = true;
}

}  // namespace

void place_main_window(App& app, double width, double height) {
  const auto window = app.shell.window(MAIN_WINDOW);
  if (!window) return;
  auto monitors = app.shell.monitors();
  const std::vector<MonitorRect> listed =
      monitors ? std::move(*monitors) : std::vector<MonitorRect>{};
  // A hand-edited file or configuration may hold numbers far beyond what the display
  // system takes; brought within first, they can neither wrap nor be judged on-screen
  // where they could not be shown.
  const auto read = read_window_state();
  const auto saved = read ? std::optional(clamped_to_display(*read)) : std::nullopt;
  if (saved && should_restore(*saved, listed)) {
    (void)window->set_size_physical(Size{saved->width, saved->height});
    (void)window->set_position_physical(Point{saved->x, saved->y});
    app.state.window_geometry.set(*saved);
    return;
  }
  (void)window->set_size_logical(clamped_extent(width), clamped_extent(height));
  (void)window->center();
}

CloseAction handle_window_event(App& app, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Moved:
    case WindowEvent::Kind::Resized:
      record_geometry(app);
      return CloseAction::Proceed;
    case WindowEvent::Kind::CloseRequested: {
      const bool close_to_tray = app.state.config.lock()->tray.close_to_tray;
      save_window_state(app);
      if (!close_to_tray) return CloseAction::Proceed;
      if (auto window = app.shell.window(MAIN_WINDOW)) (void)window->hide();
      return CloseAction::Prevent;
    }
    case WindowEvent::Kind::Focused:
      emit_focus(app, event.focused);
      return CloseAction::Proceed;
    case WindowEvent::Kind::Other:
      return CloseAction::Proceed;
  }
  return CloseAction::Proceed;
}

void save_window_state(App& app) {
  if (!app.state.window_dirty.exchange(false)) return;
  const auto geometry = app.state.window_geometry.copy();
  if (!geometry) return;
  const std::string text = window_state_text(*geometry);
  const auto path = window_state_path();
  // The home folder may be large; its sweep runs once per start, not at every save.
  const auto written = path ? write_atomic(*path, text, DEFAULT_FILE_PERMS, FolderSweep::Skip)
                            : fail(StoreError{StoreError::NoHome{}});
  if (!written) {
    app.report("could not save window state: " + store_error_message(written.error()));
  }
}

}  // namespace mirel::app
