#include "window/main_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

namespace mirel::app::gtk {
namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// A value beyond the display system's range wraps around on its way to the X server,
// and GTK's own int arithmetic overflows before that.
constexpr double kMinCoordinate = MIN_DISPLAY_COORDINATE;
constexpr double kMaxCoordinate = MAX_DISPLAY_COORDINATE;

// `value` rounded to a whole number within [low, high]; what is not a number counts as 0
// (std::clamp lets NaN through).
int display_int(double value, double low = kMinCoordinate, double high = kMaxCoordinate) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, low, high)));
}

// Physical pixels are X11's own: they are brought within its range before the division.
int logical(double physical, int scale) {
  return display_int(std::clamp(physical, kMinCoordinate, kMaxCoordinate) / scale);
}

GdkMonitor* monitor_for(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      gdk_window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    return gdk_display_get_monitor_at_window(display, gdk_window);
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  if (GdkMonitor* monitor =
          gdk_display_get_monitor_at_point(display, x + width / 2, y + height / 2)) {
    return monitor;
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

}  // namespace

MainWindow::MainWindow(const WindowDescription& description, const std::vector<GdkPixbuf*>& icons,
                       WindowCallbacks callbacks)
    : window_(retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      callbacks_(std::move(callbacks)) {
  GtkWindow* window = window_.get();
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_window_set_title(window, description.title.c_str());
  gtk_window_set_decorated(window, description.decorations);
  gtk_window_set_resizable(window, description.resizable);
  gtk_window_set_default_size(window, display_int(description.width, 1, kMaxCoordinate),
                              display_int(description.height, 1, kMaxCoordinate));
  limits_.min_width = display_int(description.min_width, 0, kMaxCoordinate);
  limits_.min_height = display_int(description.min_height, 0, kMaxCoordinate);
  apply_geometry_hints();

  GList* icon_list = nullptr;
  for (GdkPixbuf* icon : icons) icon_list = g_list_append(icon_list, icon);
  if (icon_list != nullptr) gtk_window_set_icon_list(window, icon_list);
  g_list_free(icon_list);

  if (description.transparent) {
    // An RGBA visual lets the page's translucent background show what lies behind; the
    // window itself paints nothing but transparency under the web view.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
    signals_.emplace_back(window, "draw", G_CALLBACK(&MainWindow::on_draw), this);
  }
  signals_.emplace_back(window, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
  signals_.emplace_back(window, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  signals_.emplace_back(window, "focus-in-event", G_CALLBACK(&MainWindow::on_focus_in), this);
  signals_.emplace_back(window, "focus-out-event", G_CALLBACK(&MainWindow::on_focus_out), this);
  signals_.emplace_back(window, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  if (description.centered) (void)center();
}

MainWindow::~MainWindow() {
  signals_.clear();
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void MainWindow::set_content(GtkWidget* content) {
  gtk_container_add(GTK_CONTAINER(window_.get()), content);
  gtk_widget_show(content);
}

int MainWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())); }

bool MainWindow::mapped() const { return gtk_widget_get_mapped(GTK_WIDGET(window_.get())); }

ShellResult MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_.get()));
  return {};
}

ShellResult MainWindow::hide() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return {};
  // Asked again before the next map, the place the window had is where it comes back
  // (a window manager may otherwise place it anew).
  int x = 0, y = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  gtk_window_move(window_.get(), x, y);
  return {};
}

guint32 MainWindow::event_time() {
  if (guint32 time = gtk_get_current_event_time(); time != GDK_CURRENT_TIME) return time;
  // Outside any input event (a shortcut, a request from the program) the server's own
  // time is the freshest stamp a window manager accepts for a focus change.
  gtk_widget_realize(GTK_WIDGET(window_.get()));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    return gdk_x11_get_server_time(gdk_window);
  }
  return GDK_CURRENT_TIME;
}

ShellResult MainWindow::set_focus() {
  gtk_window_present_with_time(window_.get(), event_time());
  return {};
}

ShellResult MainWindow::unminimize() {
  gtk_window_deiconify(window_.get());
  return {};
}

ShellResult MainWindow::set_always_on_top(bool on) {
  gtk_window_set_keep_above(window_.get(), on);
  keep_above_ = on;
  return {};
}

ShellResult MainWindow::set_visible_on_all_workspaces(bool on) {
  sticky_ = on;
  if (on) {
    gtk_window_stick(window_.get());
  } else {
    gtk_window_unstick(window_.get());
  }
  return {};
}

ShellResult MainWindow::set_skip_taskbar(bool skip) {
  gtk_window_set_skip_taskbar_hint(window_.get(), skip);
  gtk_window_set_skip_pager_hint(window_.get(), skip);
  return {};
}

ShellResult MainWindow::set_size_physical(Size size) {
  // GTK sizes the client area; any frame the window manager adds comes off the outer size.
  const Size outer = outer_size();
  int client_width = 0, client_height = 0;
  gtk_window_get_size(window_.get(), &client_width, &client_height);
  const int frame_width = mapped() ? static_cast<int>(outer.width) - client_width * scale() : 0;
  const int frame_height = mapped() ? static_cast<int>(outer.height) - client_height * scale() : 0;
  const int width = logical(static_cast<double>(size.width) - frame_width, scale());
  const int height = logical(static_cast<double>(size.height) - frame_height, scale());
  if (width <= 0 || height <= 0) return fail(std::string("a window size must be positive"));
  gtk_window_resize(window_.get(), width, height);
  return {};
}

ShellResult MainWindow::set_size_logical(double width, double height) {
  if (!(width >= 1 && height >= 1)) return fail(std::string("a window size must be positive"));
  // Logical pixels times the scale are X11's: the limit is divided first.
  const double largest = kMaxCoordinate / scale();
  gtk_window_resize(window_.get(), display_int(width, 1, largest), display_int(height, 1, largest));
  return {};
}

ShellResult MainWindow::set_position_physical(Point position) {
  // The position is the user's (where the window was left): a window manager keeps a
  // user's position even partly off-screen, where it would move a program's choice.
  user_position_ = true;
  apply_geometry_hints();
  gtk_window_move(window_.get(), logical(position.x, scale()), logical(position.y, scale()));
  return {};
}

void MainWindow::apply_geometry_hints() {
  const auto flags =
      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | (user_position_ ? GDK_HINT_USER_POS : 0));
  gtk_window_set_geometry_hints(window_.get(), nullptr, &limits_, flags);
}

ShellResult MainWindow::center() {
  GdkMonitor* monitor = monitor_for(window_.get());
  if (monitor == nullptr) return fail(std::string("no monitor to centre the window on"));
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const Size outer = outer_size();
  const int width = logical(outer.width, scale());
  const int height = logical(outer.height, scale());
  // A place of the program's choosing, which the window manager may adjust.
  if (user_position_) {
    user_position_ = false;
    apply_geometry_hints();
  }
  gtk_window_move(window_.get(), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return {};
}

Point MainWindow::outer_position() const {
  if (mapped()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_.get())), &frame);
    return {frame.x * scale(), frame.y * scale()};
  }
  int x = 0, y = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  return {x * scale(), y * scale()};
}

Size MainWindow::outer_size() const {
  int width = 0, height = 0;
  if (mapped()) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_.get())), &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(window_.get(), &width, &height);
  }
  return {static_cast<std::uint32_t>(std::max(width, 0) * scale()),
          static_cast<std::uint32_t>(std::max(height, 0) * scale())};
}

bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }

bool MainWindow::is_focused() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) || !mapped()) {
    return gtk_window_is_active(window_.get());
  }
  // While a keyboard grab lasts (the global shortcut's key press, an open tray menu) GTK
  // counts the window as inactive, though the focus never left it: the shortcut would
  // then always show the window and never hide it. The X server knows where the focus
  // is: on the window itself or on the child GTK gives it to.
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window self = GDK_WINDOW_XID(gdk_window);
  // The focused window is usually another program's, which may be destroyed while its
  // parents are looked up: that X error is trapped (untrapped, GDK ends the program) and
  // counts as not focused.
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(gdk_display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const ::Window root = DefaultRootWindow(display);
  bool focused = false;
  while (focus != 0 && focus != PointerRoot && focus != root) {
    if (focus == self) {
      focused = true;
      break;
    }
    ::Window parent = 0, top = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, focus, &top, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return focused;
}

bool MainWindow::primary_button_held() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk_window == nullptr) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), nullptr, nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

void MainWindow::begin_move(const PointerPress& press) {
  // The request comes from the page a moment after the press; a press already released
  // would leave the window manager moving the window until the next click.
  if (press.button != 1 || !primary_button_held()) return;
  gtk_window_begin_move_drag(window_.get(), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
}

void MainWindow::begin_resize(ResizeEdge edge, const PointerPress& press) {
  if (press.button != 1 || !primary_button_held()) return;
  gtk_window_begin_resize_drag(window_.get(), gdk_edge(edge), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_.get())) {
    gtk_window_unmaximize(window_.get());
  } else {
    gtk_window_maximize(window_.get());
  }
}

GdkWindowState MainWindow::wm_state() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

bool MainWindow::skip_taskbar() const { return gtk_window_get_skip_taskbar_hint(window_.get()); }

unsigned long MainWindow::x11_id() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return 0;
  return gdk_x11_window_get_xid(gdk_window);
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  const GdkRectangle now{event->x, event->y, event->width, event->height};
  const auto before = std::exchange(window->last_configure_, now);
  // The first report only tells where the window starts; nothing moved yet.
  if (before && window->callbacks_.event) {
    if (before->x != now.x || before->y != now.y) {
      window->callbacks_.event(WindowEvent{WindowEvent::Kind::Moved});
    }
    if (before->width != now.width || before->height != now.height) {
      window->callbacks_.event(WindowEvent{WindowEvent::Kind::Resized});
    }
  }
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (!window->callbacks_.event) return FALSE;
  const CloseAction action =
      window->callbacks_.event(WindowEvent{WindowEvent::Kind::CloseRequested});
  return action == CloseAction::Prevent ? TRUE : FALSE;
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->callbacks_.event) {
    window->callbacks_.event(WindowEvent{WindowEvent::Kind::Focused, true});
  }
  return FALSE;
}

gboolean MainWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->callbacks_.event) {
    window->callbacks_.event(WindowEvent{WindowEvent::Kind::Focused, false});
  }
  return FALSE;
}

gboolean MainWindow::on_draw(GtkWidget*, cairo_t* cairo, gpointer) {
  cairo_save(cairo);
  cairo_set_source_rgba(cairo, 0, 0, 0, 0);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cairo);
  cairo_restore(cairo);
  return FALSE;  // the web view draws on top
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->destroyed_ = true;
  if (window->callbacks_.destroyed) window->callbacks_.destroyed();
}

}  // namespace mirel::app::gtk
