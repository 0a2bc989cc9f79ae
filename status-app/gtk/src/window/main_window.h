#pragma once
// The dashboard window: a frameless, transparent GTK toplevel with the requests the
// program makes of it and the events it reports.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <vector>

#include "gobject_ptr.h"
#include "mirel/app/shell.h"
#include "window_drag.h"

namespace mirel::app::gtk {

struct WindowCallbacks {
  std::function<CloseAction(const WindowEvent&)> event;
  /// The window was closed for real.
  std::function<void()> destroyed;
};

class MainWindow {
 public:
  MainWindow(const WindowDescription& description, const std::vector<GdkPixbuf*>& icons,
             WindowCallbacks callbacks);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  [[nodiscard]] GtkWindow* gtk() const { return window_.get(); }
  void set_content(GtkWidget* content);

  ShellResult show();
  ShellResult hide();
  ShellResult set_focus();
  ShellResult unminimize();
  ShellResult set_always_on_top(bool on);
  ShellResult set_visible_on_all_workspaces(bool on);
  ShellResult set_skip_taskbar(bool skip);
  ShellResult set_size_physical(Size size);
  ShellResult set_size_logical(double width, double height);
  ShellResult set_position_physical(Point position);
  ShellResult center();
  [[nodiscard]] Point outer_position() const;
  [[nodiscard]] Size outer_size() const;
  [[nodiscard]] bool is_visible() const;
  [[nodiscard]] bool is_focused() const;

  /// Interactive move or resize, while the press that asked for it is still held.
  void begin_move(const PointerPress& press);
  void begin_resize(ResizeEdge edge, const PointerPress& press);
  void toggle_maximize();

  /// What the window manager reports of the window's state (maximised, ...).
  [[nodiscard]] GdkWindowState wm_state() const;
  /// The states last asked for.
  [[nodiscard]] bool keep_above() const { return keep_above_; }
  [[nodiscard]] bool sticky() const { return sticky_; }
  [[nodiscard]] bool skip_taskbar() const;
  /// The X11 window id, 0 before the window exists on the display.
  [[nodiscard]] unsigned long x11_id() const;

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_draw(GtkWidget* widget, cairo_t* cairo, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  [[nodiscard]] int scale() const;
  void apply_geometry_hints();
  [[nodiscard]] bool mapped() const;
  [[nodiscard]] bool primary_button_held() const;
  [[nodiscard]] guint32 event_time();

  GPtr<GtkWindow> window_;
  WindowCallbacks callbacks_;
  bool destroyed_ = false;
  bool keep_above_ = false;
  bool sticky_ = false;
  std::optional<GdkRectangle> last_configure_;  // to tell moves from resizes
  GdkGeometry limits_{};                        // the minimum size
  bool user_position_ = false;                  // the position was set as the user's
  std::vector<SignalConnection> signals_;
};

}  // namespace mirel::app::gtk
