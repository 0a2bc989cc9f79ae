#pragma once
// A desktop of a test's own: an X server on a free display (Xvfb; or Xorg with its dummy
// driver where two monitors are needed), the openbox window manager and, on request, an
// X11 system tray (trayer, or tint2). Nothing touches the display the tests were started
// from.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirel/shell_testing/process.h"
#include "mirel/testing/file.h"
#include "mirel/testing/temp_dir.h"

extern char** environ;

namespace mirel::shell_testing {

/// The programs that host the X11 system tray here.
enum class X11TrayHost { Trayer, Tint2 };

struct DesktopOptions {
  /// trayer from the start.
  bool tray_host = false;
  /// Two monitors side by side, 1024 × 768 and 800 × 600 (Xorg's dummy driver: Xvfb
  /// offers only one).
  bool two_monitors = false;
  /// The longest time between two presses that GTK programs here take as a double press,
  /// when not GTK's own 400 ms: longer where a tool's two presses may be held apart on a
  /// machine whose processors are all busy, shorter where two single clicks may come
  /// close together.
  int double_click_ms = 0;
};

class Desktop {
 public:
  explicit Desktop(DesktopOptions options = {}) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(runtime_dir());
    // GTK, fontconfig and WebKit keep caches until the process ends; a program built with
    // LeakSanitizer reports only leaks of its own.
    mirel::testing::write_file(leak_suppressions(),
                               "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n"
                               "leak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
                               "leak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n");
    ::chmod(runtime_dir().c_str(), 0700);
    if (options.double_click_ms > 0) {
      std::filesystem::create_directories(home() / ".config" / "gtk-3.0");
      mirel::testing::write_file(
          home() / ".config" / "gtk-3.0" / "settings.ini",
          "[Settings]\ngtk-double-click-time = " + std::to_string(options.double_click_ms) + "\n");
    }
    start_server(options.two_monitors);
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + name_);
    if (options.two_monitors) {
      for (const auto& step :
           {std::vector<std::string>{"xrandr", "--addmode", "DUMMY1", "800x600"},
            std::vector<std::string>{"xrandr", "--output", "DUMMY0", "--mode", "1024x768", "--pos",
                                     "0x0", "--output", "DUMMY1", "--mode", "800x600", "--pos",
                                     "1024x0"}}) {
        const CommandOutput done = run(step);
        if (done.status != 0) throw std::runtime_error("cannot lay out two monitors: " + done.out);
      }
      // A full query makes the driver probe its outputs; until then programs that ask
      // for the current state alone may still see the second one unconnected.
      if (!eventually([&] {
            return run({"xrandr", "--query"}).out.find("DUMMY1 connected 800x600+1024+0") !=
                   std::string::npos;
          })) {
        throw std::runtime_error("the second monitor did not come up");
      }
    }
    window_manager_ = Process::start({"openbox", "--sm-disable"}, environment(), log("openbox"));
    if (!eventually([&] { return window_manager_running(); })) {
      throw std::runtime_error("openbox did not start");
    }
    if (options.tray_host) start_tray_host(X11TrayHost::Trayer);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() {
    tray_host_.stop();
    window_manager_.stop();
    if (display_ != nullptr) XCloseDisplay(display_);
    server_.stop();
  }

  /// ":N".
  [[nodiscard]] const std::string& display_name() const { return name_; }
  /// A connection of the test's own to the desktop's X server.
  [[nodiscard]] Display* x11() const { return display_; }
  /// The home folder of the programs started here.
  [[nodiscard]] std::filesystem::path home() const { return dir_ / "home"; }
  [[nodiscard]] std::filesystem::path runtime_dir() const { return dir_ / "run"; }
  [[nodiscard]] std::string leak_suppressions() const { return (dir_ / "leaks.supp").string(); }
  [[nodiscard]] std::string log(const std::string& name) const {
    return (dir_ / (name + ".log")).string();
  }

  /// The environment of a program on this desktop: the test's own without any display,
  /// session or user folder of the developer's, and `extra` ("NAME=value") on top.
  [[nodiscard]] Environment environment(const Environment& extra = {}) const {
    static const char* const kDropped[] = {"DISPLAY=",
                                           "WAYLAND_DISPLAY=",
                                           "XAUTHORITY=",
                                           "DBUS_SESSION_BUS_ADDRESS=",
                                           "HOME=",
                                           "XDG_",
                                           "GDK_",
                                           "DESKTOP_SESSION=",
                                           "SESSION_MANAGER=",
                                           "LSAN_OPTIONS="};
    Environment env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      bool dropped = false;
      for (const char* prefix : kDropped) dropped = dropped || text.starts_with(prefix);
      if (!dropped) env.push_back(text);
    }
    const std::string home_text = home().string();
    for (const std::string& entry :
         {"DISPLAY=" + name_, "HOME=" + home_text, "XDG_RUNTIME_DIR=" + runtime_dir().string(),
          "XDG_DATA_HOME=" + home_text + "/.local/share", "XDG_CACHE_HOME=" + home_text + "/.cache",
          "XDG_CONFIG_HOME=" + home_text + "/.config", std::string("GDK_BACKEND=x11"),
          std::string("NO_AT_BRIDGE=1"),
          "LSAN_OPTIONS=suppressions=" + leak_suppressions() + ":print_suppressions=0"}) {
      env.push_back(entry);
    }
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(entry);
    }
    return env;
  }

  /// Runs an X client (xdotool, xprop, ...) on this desktop.
  CommandOutput run(const std::vector<std::string>& argv) const {
    return run_command(argv, environment(), (dir_ / "command.out").string());
  }

  /// The whole screen as a PNG at `path`.
  bool screenshot(const std::string& path) const {
    return run({"import", "-window", "root", path}).status == 0;
  }

  /// The visible windows of process `pid`, each as x, y, width, height.
  std::vector<std::vector<int>> windows_of(pid_t pid) const {
    std::vector<std::vector<int>> windows;
    std::istringstream ids(
        run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out);
    for (std::string id; std::getline(ids, id);) {
      std::vector<int> geometry(4, 0);
      std::istringstream lines(run({"xdotool", "getwindowgeometry", "--shell", id}).out);
      for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") geometry[0] = value;
        if (key == "Y") geometry[1] = value;
        if (key == "WIDTH") geometry[2] = value;
        if (key == "HEIGHT") geometry[3] = value;
      }
      windows.push_back(geometry);
    }
    return windows;
  }

  /// Whether the screen shows the program's icon (its blue bars) in `area` (x, y, width,
  /// height), read back from the screen.
  bool shows_app_icon(const std::vector<int>& area) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area[0], area[1], area[2],
                              area[3], AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    int blue = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const unsigned long r = (pixel >> 16) & 0xff, b = pixel & 0xff;
        if (b > 160 && r < 120) ++blue;
      }
    }
    XDestroyImage(image);
    return blue > 20;
  }

  /// Whether some client owns the X selection `name` (a tray host owns _NET_SYSTEM_TRAY_S0).
  bool selection_owned(const char* name) const {
    return XGetSelectionOwner(display_, XInternAtom(display_, name, False)) != None;
  }

  /// Starts `host`, a panel along the top right of the screen that holds only the X11
  /// system tray, and waits until it has taken the tray.
  void start_tray_host(X11TrayHost host) {
    if (host == X11TrayHost::Trayer) {
      // A panel of a fixed width keeps its place when it takes an icon.
      tray_host_ = Process::start({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                   "pixel", "--width", "160", "--height", "32", "--SetDockType",
                                   "true", "--transparent", "false", "--tint", "0x404040"},
                                  environment(), log("trayer"));
    } else {
      // tint2 reads its settings from the configuration folder of environment().
      const std::filesystem::path config = home() / ".config" / "tint2";
      std::filesystem::create_directories(config);
      mirel::testing::write_file(config / "tint2rc",
                                 "panel_items = S\n"
                                 "panel_position = top right horizontal\n"
                                 "panel_size = 160 32\n"
                                 "panel_background_id = 1\n"
                                 "rounded = 0\n"
                                 "border_width = 0\n"
                                 "background_color = #404040 100\n"
                                 "systray_padding = 4 4 4\n"
                                 "systray_icon_size = 24\n");
      tray_host_ = Process::start({"tint2"}, environment(), log("tint2"));
    }
    if (!eventually([&] { return selection_owned("_NET_SYSTEM_TRAY_S0"); })) {
      throw std::runtime_error("the X11 tray host did not start");
    }
  }

 private:
  void start_server(bool two_monitors) {
    // The server writes its display number into the pipe once it takes connections. Only
    // the server's descriptor 3 may hold the writing end: an end left behind in the test
    // would keep the read below from ever seeing a server that died.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv;
    if (two_monitors) {
      const std::string config = (dir_ / "xorg.conf").string();
      mirel::testing::write_file(config, R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1824 768
  EndSubSection
EndSection
)");
      argv = {"Xorg",      "-displayfd", "3",        "-config",   config,        "-noreset",
              "-nolisten", "tcp",        "-logfile", log("xorg"), "-novtswitch", "-sharevts"};
    } else {
      argv = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
              "1600x900x24", "-nolisten",  "tcp", "-noreset"};
    }
    server_ = Process::start(argv, environment(), log("xserver"), ready[1]);
    ::close(ready[1]);
    std::string number;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (char c = 0; c != '\n';) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{ready[0], POLLIN, 0};
      const int polled = ::poll(&readable, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled != 1 || ::read(ready[0], &c, 1) != 1) break;  // no answer, or the server died
      if (c != '\n') number += c;
    }
    ::close(ready[0]);
    if (number.empty()) throw std::runtime_error("the X server did not start");
    name_ = ":" + number;
  }

  bool window_manager_running() const {
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        count == 1;
    if (data != nullptr) XFree(data);
    return found;
  }

  mirel::testing::TempDir dir_;
  std::string name_;
  Process server_;
  Display* display_ = nullptr;
  Process window_manager_;
  Process tray_host_;
};

}  // namespace mirel::shell_testing
