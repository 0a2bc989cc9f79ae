/*
 * Runs the shell on GTK: ShellCore owns the main loop, the window, the web page, the tray, the
 * global shortcuts and the colour-scheme follower, and GtkShell only forwards the Shell interface
 * to it. run sets everything up on the calling thread, which becomes the loop thread, runs the
 * loop and then tears everything down. Calls from other threads become jobs on the LoopQueue that
 * hold only a weak reference to the core and check that it, and the window or tray they need,
 * still exist before touching them. A mutex guards the few fields read off the loop thread:
 * whether run has happened, and the window's label and liveness.
 */
#include "mirel/app/gtk_shell.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app_icon.h"
#include "color_scheme.h"
#include "loop_queue.h"
#include "page/bridge.h"
#include "page/latest_delivery.h"
#include "page/web_page.h"
#include "portal.h"
#include "session_bus.h"
#include "shortcut/global_shortcuts.h"
#include "tray/desktop_tray.h"
#include "window/main_window.h"
#ifdef MIREL_SHELL_CONTROL
#include "test_control.h"
#endif

namespace mirel::app {
namespace {

using gtk::LoopQueue;
using gtk::MainWindow;
using nlohmann::json;

// The text handed back to the page for a window request that succeeded, since such requests carry
// no value.
constexpr const char* kReplyNull = "null";

// The error every window call gives once the window or the whole core is gone, e.g. gone("main")
// gives "the window main is gone".
std::string gone(std::string_view label) { return "the window " + std::string(label) + " is gone"; }

// Passes on every outcome of one shortcut registration (the first, and those of the
// shell's own later registrations); one never told any, because the loop ended first, is
// told it was withdrawn.
class ShortcutReports {
 public:
  // `done` may be empty; outcomes are then dropped and the destructor reports nothing either.
  explicit ShortcutReports(std::function<void(ShortcutOutcome)> done) : done_(std::move(done)) {}
  ShortcutReports(const ShortcutReports&) = delete;
  ShortcutReports& operator=(const ShortcutReports&) = delete;
  // Runs when the last shared owner lets go: the queued job and any callback handed to the
  // shortcuts. If neither ever reported, the caller still hears withdrawn, exactly once.
  ~ShortcutReports() {
    if (!told_ && done_) done_(ShortcutOutcome::withdrawn());
  }
  // May be called many times; every outcome is passed on, and the first one stops the destructor's
  // withdrawn report.
  void operator()(ShortcutOutcome outcome) {
    told_ = true;
    if (done_) done_(std::move(outcome));
  }

 private:
  std::function<void(ShortcutOutcome)> done_;
  bool told_ = false;
};

// Must be owned by a shared_ptr before any method that calls weak_from_this runs; GtkShell makes
// it so at construction.
class ShellCore final : public std::enable_shared_from_this<ShellCore>
#ifdef MIREL_SHELL_CONTROL
    ,
                        public gtk::ControlTarget
#endif
{
 public:
  // latest_ gets three hooks: run a script in the page, read the clock, and schedule a delayed
  // job. queue_ is bound to the default main context, the one the loop created in run iterates.
  ShellCore()
      : queue_(g_main_context_default()),
        latest_(
            queue_,
            [this](const std::string& script, std::function<void()> done) {
              // Loop thread only, like page_ itself.
              if (page_) {
                // The page calls `done` once the script has run, which frees the event's slot for
                // the next snapshot.
                page_->evaluate(script, std::move(done));
              } else {
                // With no page (not yet created, or torn down) the slot is freed at once, so
                // LatestDelivery never waits on a script that will not run.
                done();
              }
            },
            [] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds delay, std::function<void()> job) {
              // On the default context, which the loop runs.
              g_timeout_add_full(
                  G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                  [](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    // One-shot: the source goes after one run, and GLib then calls the destroy
                    // notify below, which frees the heap copy of the job.
                    return G_SOURCE_REMOVE;
                  },
                  new std::function<void()>(std::move(job)),
                  [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
            }) {}
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;
  // Also covers a core whose run never reached teardown, so waiting callers are not left hanging.
  ~ShellCore() { queue_.close(); }

  Result<int, std::string> run(const AppDescription& description, ShellHandlers handlers);
  void exit(int status);
  std::shared_ptr<Window> window(std::string_view label);
  ShellValue<std::vector<MonitorRect>> monitors();
  ShellResult emit(std::string_view event, std::string_view json_payload);
  ShellResult emit_latest(std::string_view event, std::string_view json_payload);
  ShellResult create_tray(const TrayDescription& tray);
  ShellResult set_tray_tooltip(std::string_view tray_id, std::string_view text);
  ShellResult set_menu_checked(std::string_view item_id, bool checked);
  ShellValue<bool> menu_checked(std::string_view item_id);
  void register_shortcut(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                         std::function<void(ShortcutOutcome)> done);
  ShellResult unregister_all_shortcuts();

  /// A request of the window `label`, on the loop thread.
  ShellResult window_request(const std::string& label, std::function<ShellResult(MainWindow&)> f);
  // Like window_request but hands back f's value; on the loop thread it fails with gone(label) if
  // the core is released or `label` is not the live window.
  template <class T>
  ShellValue<T> window_query(const std::string& label, std::function<T(MainWindow&)> f) {
    return queue_.query<T>([weak = weak_from_this(), label, f = std::move(f)]() -> ShellValue<T> {
      auto core = weak.lock();
      if (!core || !core->window_alive(label)) return fail(gone(label));
      return f(*core->window_);
    });
  }

#ifdef MIREL_SHELL_CONTROL
  Result<std::string, std::string> evaluate(const std::string& body) override;
  Result<json, std::string> window_report() override;
  Result<json, std::string> tray_report() override;
  Result<json, std::string> release_long_replies() override;
#endif

 private:
  // GLib idle callback for the loop's first idle moment; `self` is the ShellCore.
  static gboolean on_started(gpointer self);
  Result<std::string, std::string> on_bridge_request(const gtk::BridgeRequest& request,
                                                     const gtk::PointerPress& press);
  void quit(int status);
  void teardown();
  // True only for the window's own label while it lives; any other label, e.g. "settings", counts
  // as gone.
  bool window_alive(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return window_alive_ && label == window_label_;
  }

  LoopQueue queue_;
  gtk::LatestDelivery latest_;  // after queue_, which it uses
  mutable std::mutex mutex_;    // guards the fields read off the loop thread below
  // Set by the first run; any later run fails at once.
  bool ran_ = false;
  bool window_alive_ = false;
  std::string window_label_;

  // Loop thread only.
  ShellHandlers handlers_;
  // Created in run just before the loop starts and freed in teardown; null reads as the shell not
  // running, which create_tray and register_shortcut check.
  GMainLoop* loop_ = nullptr;
  // Id of the idle source for on_started; zeroed once it has run, so teardown removes it only if
  // the loop ended before it fired.
  guint started_source_ = 0;
  // Set by quit; if set before the loop starts, run skips the loop entirely.
  bool exit_requested_ = false;
  int exit_status_ = 0;
  // The error the setup handler returned; run returns it in place of the exit status.
  std::optional<std::string> setup_error_;
  // The window gets raw pointers into these and the tray gets the vector, so they stay held until
  // the core itself goes, past teardown.
  std::vector<gtk::GPtr<GdkPixbuf>> icons_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<gtk::WebPage> page_;
  std::unique_ptr<gtk::Tray> tray_;
  gtk::GlobalShortcuts shortcuts_;
  std::unique_ptr<gtk::ColorSchemeFollower> color_scheme_;
#ifdef MIREL_SHELL_CONTROL
  std::unique_ptr<gtk::TestControl> control_;
  // Set in teardown so an evaluate blocked on another thread stops waiting.
  std::atomic<bool> stopping_ = false;
#endif
};

/// The program's handle on the window "main"; it may outlive the window and the shell.
class WindowHandle final : public Window {
 public:
  // Holds only a weak reference, so a handle the program keeps neither keeps the core alive nor
  // misses that it has gone.
  WindowHandle(std::weak_ptr<ShellCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  // Every setter runs its call on the loop thread through request, and every getter through query;
  // each re-checks the window on each call.
  ShellResult show() override {
    return request([](MainWindow& w) { return w.show(); });
  }
  ShellResult hide() override {
    return request([](MainWindow& w) { return w.hide(); });
  }
  ShellResult set_focus() override {
    return request([](MainWindow& w) { return w.set_focus(); });
  }
  ShellResult unminimize() override {
    return request([](MainWindow& w) { return w.unminimize(); });
  }
  ShellResult set_always_on_top(bool on) override {
    return request([on](MainWindow& w) { return w.set_always_on_top(on); });
  }
  ShellResult set_visible_on_all_workspaces(bool on) override {
    return request([on](MainWindow& w) { return w.set_visible_on_all_workspaces(on); });
  }
  ShellResult set_skip_taskbar(bool skip) override {
    return request([skip](MainWindow& w) { return w.set_skip_taskbar(skip); });
  }
  ShellResult set_size_physical(Size size) override {
    return request([size](MainWindow& w) { return w.set_size_physical(size); });
  }
  ShellResult set_size_logical(double width, double height) override {
    return request([=](MainWindow& w) { return w.set_size_logical(width, height); });
  }
  ShellResult set_position_physical(Point position) override {
    return request([position](MainWindow& w) { return w.set_position_physical(position); });
  }
  ShellResult center() override {
    return request([](MainWindow& w) { return w.center(); });
  }

  ShellValue<Point> outer_position() override {
    return query<Point>([](MainWindow& w) { return w.outer_position(); });
  }
  ShellValue<Size> outer_size() override {
    return query<Size>([](MainWindow& w) { return w.outer_size(); });
  }
  ShellValue<bool> is_visible() override {
    return query<bool>([](MainWindow& w) { return w.is_visible(); });
  }
  ShellValue<bool> is_focused() override {
    return query<bool>([](MainWindow& w) { return w.is_focused(); });
  }

 private:
  // Locks the core only for the call; with the core gone this fails at once, without queuing
  // anything.
  ShellResult request(std::function<ShellResult(MainWindow&)> f) {
    auto core = core_.lock();
    if (!core) return fail(gone(label_));
    return core->window_request(label_, std::move(f));
  }
  template <class T>
  ShellValue<T> query(std::function<T(MainWindow&)> f) {
    auto core = core_.lock();
    if (!core) return fail(gone(label_));
    return core->window_query<T>(label_, std::move(f));
  }

  std::weak_ptr<ShellCore> core_;
  std::string label_;
};

// Called once, on the thread that is to run the GTK loop; blocks until the loop ends, then tears
// everything down before returning.
Result<int, std::string> ShellCore::run(const AppDescription& description, ShellHandlers handlers) {
  {
    std::lock_guard lock(mutex_);
    if (ran_) return fail(std::string("the shell runs only once"));
    ran_ = true;
  }
  // From here the calling thread is the loop thread: jobs queued from other threads run here.
  queue_.bind_to_current_thread();
  // Window placement, the fallback tray icon and the key grab are X11's; under Wayland
  // the program runs through XWayland (the panel's item and the portal's shortcut reach
  // the desktop over D-Bus either way).
  gdk_set_allowed_backends("x11");
  // Set before GTK opens the display, so the program is named from the start.
  g_set_prgname(description.identifier.c_str());
  g_set_application_name(description.product_name.c_str());
  // The page (a table and a few small pictures) is painted on the processor; only the
  // layers are put together with GL. Painted with GL, it costs the page's process some
  // 40 MiB more and, where GL is done in software (no GPU driver), about half a second of
  // start-up. WebKit has no setting for this, only the variable; a value the user set is
  // kept.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // On failure the queue is closed, so calls already waiting on it, and later ones, fail instead
  // of hanging.
  if (!gtk_init_check(nullptr, nullptr)) {
    queue_.close();
    return fail(std::string("cannot open the display (is DISPLAY set?)"));
  }
  // The handlers are kept only once the display is open; the window, tray and bridge callbacks
  // read them on the loop thread.
  handlers_ = std::move(handlers);
  color_scheme_ = std::make_unique<gtk::ColorSchemeFollower>(gtk::session_bus());
  // E.g. a product name "Foo" gives "Show or hide Foo".
  shortcuts_.set_description("Show or hide " + description.product_name);
#ifdef MIREL_SHELL_CONTROL
  // Tests of a desktop that answers past the time limit need not wait half a minute.
  if (const char* patience = std::getenv("MIREL_SHELL_PORTAL_PATIENCE_MS")) {
    // Read as decimal milliseconds; text with no leading digits gives 0.
    shortcuts_.set_patience(std::chrono::milliseconds(std::strtol(patience, nullptr, 10)));
  }
#endif
  icons_ = gtk::app_icons();
  std::vector<GdkPixbuf*> icons;
  for (const auto& icon : icons_) icons.push_back(icon.get());

  // Every request from the page's bridge goes to on_bridge_request; create's error text becomes
  // run's error.
  auto page = gtk::WebPage::create(
      [this](const gtk::BridgeRequest& request, const gtk::PointerPress& press) {
        return on_bridge_request(request, press);
      },
      description.product_name);
  if (!page) {
    queue_.close();
    return fail(page.error());
  }
  page_ = std::move(*page);
  // The first callback lets the program decide a window event, Proceed when it set no handler; the
  // second runs once the window has closed for real.
  window_ = std::make_unique<MainWindow>(
      description.window, icons,
      gtk::WindowCallbacks{[this](const WindowEvent& event) {
                             return handlers_.window_event ? handlers_.window_event(event)
                                                           : CloseAction::Proceed;
                           },
                           [this] {
                             {
                               std::lock_guard lock(mutex_);
                               // Cleared before quitting, so handles and queued window jobs report
                               // the window gone from now on.
                               window_alive_ = false;
                             }
                             quit(0);  // closed for real: the program ends
                           }});
  // Marked alive only once the page is its content; from here window(label) hands out handles.
  window_->set_content(page_->widget());
  {
    std::lock_guard lock(mutex_);
    window_alive_ = true;
    window_label_ = description.window.label;
  }
  page_->load(description.window.page);
  // The result of show is not checked; the shell runs on either way.
  if (description.window.visible) (void)window_->show();

  loop_ = g_main_loop_new(nullptr, FALSE);
  // The setup handler is not called here but from the running loop, so it runs with the loop
  // already serving jobs.
  started_source_ = g_idle_add(&ShellCore::on_started, this);
#ifdef MIREL_SHELL_CONTROL
  control_ = gtk::TestControl::from_environment(*this);
#endif
  // A quit requested before this point skips the loop and goes straight to teardown.
  if (!exit_requested_) g_main_loop_run(loop_);
  teardown();
  // A failed setup wins over the exit status that quit(1) set.
  if (setup_error_) return fail(*setup_error_);
  return exit_status_;
}

gboolean ShellCore::on_started(gpointer self) {
  auto* core = static_cast<ShellCore*>(self);
  // Zeroed first, so teardown does not try to remove a source GLib is already removing.
  core->started_source_ = 0;
  if (core->handlers_.setup) {
    if (auto setup = core->handlers_.setup(); !setup) {
      core->setup_error_ = setup.error();
      core->quit(1);
    }
  }
  return G_SOURCE_REMOVE;
}

// Order matters: the queue closes first so no new job reaches what follows, and window_alive_ is
// cleared under the mutex before the page and window are destroyed.
void ShellCore::teardown() {
  queue_.close();  // whoever still waits on the loop hears that it has ended
#ifdef MIREL_SHELL_CONTROL
  stopping_ = true;
  control_.reset();
#endif
  // If the loop ended before its first idle moment, on_started must not fire later on a torn-down
  // core.
  if (started_source_ != 0) g_source_remove(started_source_);
  shortcuts_.release_all();
  color_scheme_.reset();
  tray_.reset();
  {
    std::lock_guard lock(mutex_);
    window_alive_ = false;
  }
  // page_ goes before window_, which holds the page's widget as content.
  page_.reset();
  window_.reset();
  // loop_ becomes null, which the jobs that check it read as the shell no longer running.
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  gtk::flush_session_bus();
}

// May run before the loop exists or starts; the flag then makes run skip the loop.
void ShellCore::quit(int status) {
  exit_requested_ = true;
  exit_status_ = status;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

// From any thread: quit runs as a loop job. The request's result is dropped, so once the loop has
// ended exit does nothing.
void ShellCore::exit(int status) {
  (void)queue_.request([weak = weak_from_this(), status]() -> ShellResult {
    if (auto core = weak.lock()) core->quit(status);
    return {};
  });
}

// Null for any label but the live window's; the handle re-checks on every call, since the window
// may close later.
std::shared_ptr<Window> ShellCore::window(std::string_view label) {
  if (!window_alive(label)) return nullptr;
  return std::make_shared<WindowHandle>(weak_from_this(), std::string(label));
}

ShellResult ShellCore::window_request(const std::string& label,
                                      std::function<ShellResult(MainWindow&)> f) {
  return queue_.request([weak = weak_from_this(), label, f = std::move(f)]() -> ShellResult {
    auto core = weak.lock();
    if (!core || !core->window_alive(label)) return fail(gone(label));
    return f(*core->window_);
  });
}

// Each monitor's geometry is multiplied by its scale factor into device pixels: a logical 1920 by
// 1080 area at x 1920, scale 2, gives x 3840 and 3840 by 2160.
ShellValue<std::vector<MonitorRect>> ShellCore::monitors() {
  return queue_.query<std::vector<MonitorRect>>([]() -> ShellValue<std::vector<MonitorRect>> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return fail(std::string("no display"));
    std::vector<MonitorRect> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      monitors.push_back(MonitorRect{area.x * scale, area.y * scale,
                                     static_cast<std::uint32_t>(area.width * scale),
                                     static_cast<std::uint32_t>(area.height * scale)});
    }
    return monitors;
  });
}

// The script is built on the calling thread, so a bad event or payload fails before anything is
// queued; the page is not waited on.
ShellResult ShellCore::emit(std::string_view event, std::string_view json_payload) {
  auto script = gtk::emit_script(event, json_payload);
  if (!script) return fail(script.error());
  return queue_.request([weak = weak_from_this(), script = std::move(*script)]() -> ShellResult {
    auto core = weak.lock();
    if (!core || !core->page_) return fail(std::string("there is no page to deliver events to"));
    core->page_->evaluate(script);
    return {};
  });
}

// Unlike emit, a burst of the same event is coalesced: while the page runs one script, only the
// newest offered waits.
ShellResult ShellCore::emit_latest(std::string_view event, std::string_view json_payload) {
  auto scripts = gtk::emit_scripts(event, json_payload);
  if (!scripts) return fail(scripts.error());
  return latest_.offer(std::string(event), std::move(*scripts));
}

// Only one tray per shell; a second call fails naming the tray that exists.
ShellResult ShellCore::create_tray(const TrayDescription& tray) {
  return queue_.request([weak = weak_from_this(), tray]() -> ShellResult {
    auto core = weak.lock();
    if (!core || core->loop_ == nullptr) return fail(std::string("the shell is not running"));
    if (core->tray_) return fail("a tray icon exists already: " + core->tray_->id());
    // The callbacks capture the raw core: the tray they belong to is owned by the core and reset
    // in teardown, before the core goes.
    gtk::TrayCallbacks callbacks{[core = core.get()](const TrayEvent& event) {
                                   if (core->handlers_.tray_event)
                                     core->handlers_.tray_event(event);
                                 },
                                 [core = core.get()](std::string_view id) {
                                   if (core->handlers_.menu_event) core->handlers_.menu_event(id);
                                 }};
    core->tray_ = gtk::make_desktop_tray(tray, core->icons_, std::move(callbacks));
    return {};
  });
}

// Fails unless `tray_id` names the one tray that exists.
ShellResult ShellCore::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  return queue_.request([weak = weak_from_this(), id = std::string(tray_id),
                         text = std::string(text)]() -> ShellResult {
    auto core = weak.lock();
    if (!core || !core->tray_ || core->tray_->id() != id) return fail("no tray icon " + id);
    core->tray_->set_tooltip(text);
    return {};
  });
}

ShellResult ShellCore::set_menu_checked(std::string_view item_id, bool checked) {
  return queue_.request(
      [weak = weak_from_this(), id = std::string(item_id), checked]() -> ShellResult {
        auto core = weak.lock();
        if (!core || !core->tray_) return fail(std::string("there is no tray menu"));
        // The tray decides the result, e.g. for an item id it does not know.
        return core->tray_->set_checked(id, checked);
      });
}

ShellValue<bool> ShellCore::menu_checked(std::string_view item_id) {
  return queue_.query<bool>(
      [weak = weak_from_this(), id = std::string(item_id)]() -> ShellValue<bool> {
        auto core = weak.lock();
        if (!core || !core->tray_) return fail(std::string("there is no tray menu"));
        return core->tray_->checked(id);
      });
}

void ShellCore::register_shortcut(const Shortcut& shortcut,
                                  std::function<void(ShortcutState)> handler,
                                  std::function<void(ShortcutOutcome)> done) {
  // Not waited for here: a desktop may ask its user first, and the loop serves the
  // window, the tray and the page meanwhile. A job dropped unrun (the loop has ended) is a
  // registration let go of.
  auto outcome = std::make_shared<ShortcutReports>(std::move(done));
  (void)queue_.request([weak = weak_from_this(), shortcut, handler = std::move(handler),
                        outcome]() mutable -> ShellResult {
    // The shared reports are held by this job and by the callback given to the shortcuts; if the
    // job is dropped unrun, the destructor reports withdrawn.
    auto core = weak.lock();
    // With the core gone or teardown begun, the registration is withdrawn at once.
    if (!core || core->loop_ == nullptr) {
      (*outcome)(ShortcutOutcome::withdrawn());
      return {};
    }
    // Outcomes may come later, once the desktop answers; each goes through the shared reports.
    core->shortcuts_.add(shortcut, std::move(handler),
                         [outcome](ShortcutOutcome told) { (*outcome)(std::move(told)); });
    return {};
  });
}

ShellResult ShellCore::unregister_all_shortcuts() {
  // Success means only that the job ran; release_all reports nothing.
  return queue_.request([weak = weak_from_this()]() -> ShellResult {
    if (auto core = weak.lock()) core->shortcuts_.release_all();
    return {};
  });
}

Result<std::string, std::string> ShellCore::on_bridge_request(const gtk::BridgeRequest& request,
                                                              const gtk::PointerPress& press) {
  // Commands go to the program's command handler whatever the window's state; every other request
  // needs the live window and answers "null" on success.
  if (const auto* invoke = std::get_if<gtk::InvokeRequest>(&request)) {
    std::optional<CommandReply> reply;
    // With no command handler the reply stays empty; checked_command_reply decides what the page
    // gets then.
    if (handlers_.command) reply = handlers_.command(invoke->command, invoke->args);
    return gtk::checked_command_reply(invoke->command, std::move(reply));
  }
  if (!window_ || !window_alive(window_label_)) return fail(gone(window_label_));
  MainWindow& window = *window_;
  ShellResult done;
  // Drag, maximise and resize give no result, so `done` stays a success for them; only the
  // WindowRequest ops can fail.
  if (std::holds_alternative<gtk::StartDragRequest>(request)) {
    window.begin_move(press);
  } else if (std::holds_alternative<gtk::ToggleMaximizeRequest>(request)) {
    window.toggle_maximize();
  } else if (const auto* resize = std::get_if<gtk::StartResizeRequest>(&request)) {
    window.begin_resize(resize->edge, press);
  } else if (const auto* op = std::get_if<gtk::WindowRequest>(&request)) {
    switch (op->op) {
      case gtk::WindowRequest::Op::Show:
        done = window.show();
        break;
      case gtk::WindowRequest::Op::Hide:
        done = window.hide();
        break;
      case gtk::WindowRequest::Op::SetFocus:
        done = window.set_focus();
        break;
      case gtk::WindowRequest::Op::SetAlwaysOnTop:
        done = window.set_always_on_top(op->on);
        break;
    }
  }
  if (!done) return fail(done.error());
  return std::string(kReplyNull);
}

#ifdef MIREL_SHELL_CONTROL
// Flattens the page's health into the JSON fields the window report carries.
json page_report(const gtk::PageHealth& health) {
  return json{{"restarts_in_a_row", health.restarts_in_a_row},
              {"steady", health.steady},
              {"given_up", health.given_up},
              {"long_replies_held", health.long_replies_held}};
}

// Runs `body` in the page for the test control and blocks until the page answers; the queued job
// only starts the call, and the answer arrives later through the callback.
Result<std::string, std::string> ShellCore::evaluate(const std::string& body) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<std::string, std::string>> value;
  };
  // Shared, so the callback can still store the answer after evaluate has given up and returned.
  auto answer = std::make_shared<Answer>();
  auto started = queue_.query<void>([weak = weak_from_this(), body, answer]() -> ShellResult {
    auto core = weak.lock();
    if (!core || !core->page_) return fail(std::string("there is no page"));
    core->page_->call_async(body, [answer](Result<std::string, std::string> result) {
      std::lock_guard lock(answer->mutex);
      answer->value = std::move(result);
      answer->ready.notify_all();
    });
    return {};
  });
  if (!started) return fail(started.error());
  std::unique_lock lock(answer->mutex);
  // A script that never settles, or a loop that ends first, must not hold the socket.
  while (!answer->value) {
    // Polled every 100 ms, since teardown sets stopping_ without waking this condition variable.
    if (stopping_) return fail(std::string(gtk::kLoopEnded));
    answer->ready.wait_for(lock, std::chrono::milliseconds(100));
  }
  return std::move(*answer->value);
}

Result<json, std::string> ShellCore::window_report() {
  return queue_.query<json>([weak = weak_from_this()]() -> Result<json, std::string> {
    auto core = weak.lock();
    // Reads window_label_ on the loop thread, so the report is of whatever window lives now.
    if (!core || !core->window_alive(core->window_label_)) return fail(std::string("no window"));
    MainWindow& window = *core->window_;
    const Point position = window.outer_position();
    const Size size = window.outer_size();
    const GdkWindowState state = window.wm_state();
    // "maximized" comes from the window-manager state bits; the other fields come from the
    // window's own accessors.
    return json{{"xid", window.x11_id()},
                {"x", position.x},
                {"y", position.y},
                {"width", size.width},
                {"height", size.height},
                {"visible", window.is_visible()},
                {"focused", window.is_focused()},
                {"keep_above", window.keep_above()},
                {"sticky", window.sticky()},
                {"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
                {"skip_taskbar", window.skip_taskbar()},
                {"page", core->page_ ? page_report(core->page_->health()) : json(nullptr)}};
  });
}

Result<json, std::string> ShellCore::release_long_replies() {
  return queue_.query<json>([weak = weak_from_this()]() -> Result<json, std::string> {
    auto core = weak.lock();
    if (!core || !core->page_) return fail(std::string("there is no page"));
    core->page_->release_long_replies();
    return json(nullptr);
  });
}

// With no tray the report is null rather than an error.
Result<json, std::string> ShellCore::tray_report() {
  return queue_.query<json>([weak = weak_from_this()]() -> Result<json, std::string> {
    auto core = weak.lock();
    if (!core || !core->tray_) return json(nullptr);
    return core->tray_->report();
  });
}
#endif

// Holds the core by shared_ptr, which the core's weak_from_this needs; every call is forwarded
// unchanged.
class GtkShell final : public Shell {
 public:
  GtkShell() : core_(std::make_shared<ShellCore>()) {}

  Result<int, std::string> run(const AppDescription& description, ShellHandlers handlers) override {
    return core_->run(description, std::move(handlers));
  }
  void exit(int status) override { core_->exit(status); }
  std::shared_ptr<Window> window(std::string_view label) override { return core_->window(label); }
  ShellValue<std::vector<MonitorRect>> monitors() override { return core_->monitors(); }
  ShellResult emit(std::string_view event, std::string_view json_payload) override {
    return core_->emit(event, json_payload);
  }
  ShellResult emit_latest(std::string_view event, std::string_view json_payload) override {
    return core_->emit_latest(event, json_payload);
  }
  ShellResult create_tray(const TrayDescription& tray) override { return core_->create_tray(tray); }
  ShellResult set_tray_tooltip(std::string_view tray_id, std::string_view text) override {
    return core_->set_tray_tooltip(tray_id, text);
  }
  ShellResult set_menu_checked(std::string_view item_id, bool checked) override {
    return core_->set_menu_checked(item_id, checked);
  }
  ShellValue<bool> menu_checked(std::string_view item_id) override {
    return core_->menu_checked(item_id);
  }
  void register_shortcut(const Shortcut& shortcut, std::function<void(ShortcutState)> handler,
                         std::function<void(ShortcutOutcome)> done) override {
    core_->register_shortcut(shortcut, std::move(handler), std::move(done));
  }
  ShellResult unregister_all_shortcuts() override { return core_->unregister_all_shortcuts(); }

 private:
  std::shared_ptr<ShellCore> core_;
};

}  // namespace

std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }

}  // namespace mirel::app
