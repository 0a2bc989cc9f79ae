#pragma once
// The real tray program on a desktop of its own: a temporary home with its configuration
// and cache, a PATH that holds only a recording xdg-open (so no gh, no browser), the
// GitHub address of a fake server, and the control socket to look into the page, the
// window and the tray icon.
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mirel/shell_testing/control_client.h"
#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/page_calls.h"
#include "mirel/shell_testing/process.h"
#include "mirel/testing/file.h"
#include "mirel/testing/temp_dir.h"

namespace mirel::app::e2e {

using nlohmann::json;
using shell_testing::ControlClient;
using shell_testing::Desktop;
using shell_testing::Environment;
using shell_testing::eventually;
using shell_testing::Process;

/// Screenshots for a look by eye, kept after the run.
inline std::filesystem::path artifact_dir() {
  std::filesystem::path dir = std::filesystem::path(MIREL_SOURCE_DIR) / "test-artifacts" / "e2e";
  std::filesystem::create_directories(dir);
  return dir;
}

/// The window-state file's text for a rectangle.
inline std::string window_state_text(int x, int y, int width, int height) {
  return "# Remembered by Mirel Status (window position and size). Safe to delete.\n"
         "[window]\nx = " +
         std::to_string(x) + "\ny = " + std::to_string(y) + "\nwidth = " + std::to_string(width) +
         "\nheight = " + std::to_string(height) + "\n";
}

class AppSession {
 public:
  /// `api_base`: where the program's GitHub client goes (a fake server's address).
  AppSession(Desktop& desktop, std::string api_base)
      : desktop_(desktop), api_base_(std::move(api_base)) {
    std::filesystem::create_directories(bin_dir());
    // Each call appends its argument count and its arguments, each ended by a NUL, so
    // that any argument (spaces, quotes, line breaks) reads back as it came.
    const auto opener = bin_dir() / "xdg-open";
    mirel::testing::write_file(
        opener, "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" + opened_log().string() + "'\n");
    ::chmod(opener.c_str(), 0755);
  }

  [[nodiscard]] std::filesystem::path home() const { return desktop_.home(); }
  [[nodiscard]] std::filesystem::path config_path() const {
    return home() / ".mirel_status_config.toml";
  }
  [[nodiscard]] std::filesystem::path window_state_path() const {
    return home() / ".mirel_status_state.toml";
  }
  [[nodiscard]] std::filesystem::path snapshot_path() const {
    return home() / ".cache" / "mirel-status" / "snapshot.json";
  }

  /// The configuration file as a user writes it, readable by its owner only.
  void write_config(const std::string& text) const {
    mirel::testing::write_file(config_path(), text);
    ::chmod(config_path().c_str(), 0600);
  }

  /// snapshot.json as it is now; null while there is none.
  [[nodiscard]] json snapshot_file() const {
    if (!std::filesystem::exists(snapshot_path())) return nullptr;
    return json::parse(mirel::testing::read_file(snapshot_path()), nullptr, false);
  }

  /// Starts the program, with `extra` ("NAME=value") in its environment, and connects to
  /// its control socket within `patience`. `wrapper`: a program that starts this one with
  /// the arguments that follow and in its place (prlimit).
  void start(const Environment& extra = {}, const std::vector<std::string>& wrapper = {},
             std::chrono::milliseconds patience = shell_testing::kPatience) {
    const std::string socket = (desktop_.runtime_dir() / "app-control.sock").string();
    Environment settings = {"PATH=" + bin_dir().string(), "MIREL_SHELL_CONTROL=" + socket,
                            "MIREL_API_BASE=" + api_base_, "TZ=UTC"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    Environment env = desktop_.environment(settings);
    // A token from the developer's own shell must not reach the program.
    std::erase_if(env, [](const std::string& entry) {
      return entry.starts_with("GITHUB_TOKEN=") || entry.starts_with("GH_TOKEN=");
    });
    std::filesystem::create_directories(work_dir_.path());
    std::vector<std::string> argv = wrapper;
    argv.emplace_back(MIREL_STATUS_APP);
    process_ = Process::start(argv, env, log_path());
    // Asked a second at a time, so that a program that ended at start fails the test at
    // once rather than after the whole patience.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    std::optional<ControlClient> client;
    do {
      client = ControlClient::connect(socket, std::chrono::seconds(1));
    } while (!client && !process_.wait(std::chrono::milliseconds(0)) &&
             std::chrono::steady_clock::now() < give_up);
    ASSERT_TRUE(client.has_value()) << "no control socket; see " << log_path() << ":\n" << output();
    control_ = std::move(*client);
  }

  /// Waits until the page has run its start sequence: the snapshot it asked for is in.
  void wait_for_page() {
    ASSERT_TRUE(eventually([&] { return page_started(); }))
        << "the page did not start; see " << log_path();
  }

  /// Whether the page's module has received its first snapshot.
  bool page_started() {
    const json answer = control_.eval(
        "if (document.readyState !== 'complete' || location.protocol !== 'mirel:') return false;"
        "return (await import('./app.js')).state.snap !== null;");
    return answer.value("value", json(false)) == true;
  }

  /// Runs `body` in the page as the body of an async function; fails the test on an error.
  json eval(const std::string& body) { return shell_testing::eval_in_page(control_, body); }

  /// A command through the page's bridge: {"ok", "value"} or {"ok", "error", "type"}.
  json invoke(const std::string& command, const json& args = json::object()) {
    return shell_testing::invoke_from_page(control_, command, args);
  }

  /// Sends the quit command from the page. The program may end before the control socket
  /// answers, so the answer is not looked at.
  void quit_from_page() { (void)control_.eval("setTimeout(() => mirelNative.invoke('quit'), 0)"); }

  /// Clicks the page element `selector` as the user would with the mouse.
  void click(const std::string& selector) {
    EXPECT_EQ(eval("const e = document.querySelector(" + json(selector).dump() +
                   "); if (!e) return false; e.click(); return true;"),
              true)
        << selector;
  }

  /// Waits for two animation frames: what the page changed is on the screen.
  void painted() {
    eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  }

  json window() { return control_.window().value("value", json()); }
  /// The page's replies held after their first piece (MIREL_SHELL_HOLD_LONG_REPLIES).
  int long_replies_held() {
    const json page = window().value("page", json());
    return page.is_object() ? page.value("long_replies_held", 0) : 0;
  }
  /// Sends the held replies on; holds none from now on.
  void release_long_replies() {
    const json answer = control_.release_replies();
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  }
  /// Whether the main window is on the screen with the keyboard focus.
  bool shown_and_focused() {
    const json w = window();
    return w.value("visible", false) && w.value("focused", false);
  }
  ControlClient& control() { return control_; }
  json tray() { return control_.tray().value("value", json()); }

  /// The exit status once the program ended within `patience`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds patience = shell_testing::kPatience) {
    return process_.wait(patience);
  }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }

  /// Everything the program wrote on standard output and standard error.
  [[nodiscard]] std::string output() const { return mirel::testing::read_file(log_path()); }
  [[nodiscard]] std::string log_path() const { return desktop_.log("app"); }

  /// The argument lists xdg-open was started with, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> opened() const {
    std::vector<std::vector<std::string>> calls;
    if (!std::filesystem::exists(opened_log())) return calls;
    const std::string text = mirel::testing::read_file(opened_log());
    std::vector<std::string> fields;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
      fields.push_back(text.substr(at, end - at));
    }
    for (std::size_t i = 0; i < fields.size();) {
      const std::size_t count = std::stoul(fields[i++]);
      if (count > fields.size() - i) break;  // a call still being written
      calls.emplace_back(fields.begin() + static_cast<std::ptrdiff_t>(i),
                         fields.begin() + static_cast<std::ptrdiff_t>(i + count));
      i += count;
    }
    return calls;
  }

  /// Children of the program that ended and were never reaped.
  [[nodiscard]] std::vector<pid_t> zombie_children() const {
    std::vector<pid_t> zombies;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = mirel::testing::read_file(entry.path() / "stat");
      // "pid (comm) state ppid ...": the name may hold spaces, so read after its ")".
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 4 > stat.size()) continue;
      const char state = stat[close + 2];
      const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
      if (parent == process_.pid() && state == 'Z') zombies.push_back(std::stoi(name));
    }
    return zombies;
  }

  /// The pixel of window `xid` at (x, y) as the window holds it: alpha, red, green, blue
  /// from the top byte down; nothing when it cannot be read.
  std::optional<std::uint32_t> pixel(unsigned long xid, int x, int y) {
    XImage* image = XGetImage(desktop_.x11(), xid, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return value;
  }

  /// Runs an X client on the desktop; its output.
  std::string x(const std::vector<std::string>& argv) { return desktop_.run(argv).out; }

  /// Chooses, from the keyboard, the entry of the open menu `downs` steps down from the
  /// top (separators are skipped).
  void choose_in_open_menu(int downs) {
    std::vector<std::string> keys{"xdotool", "key", "--delay", "80"};
    for (int i = 0; i < downs; ++i) keys.push_back("Down");
    keys.push_back("Return");
    x(keys);
  }

  /// Whether the main window is hidden for the program, the X server and the window
  /// manager alike. The program counts it hidden as soon as it asked; a window manager
  /// held up by a busy machine may take a while to withdraw it (and a user is never that
  /// quick to ask for it again).
  bool hidden_everywhere() {
    const json w = window();
    if (w.value("visible", true)) return false;
    const std::string xid = std::to_string(w.value("xid", 0ul));
    return x({"xwininfo", "-id", xid}).find("IsUnMapped") != std::string::npos &&
           x({"xprop", "-id", xid, "WM_STATE"}).find("Normal") == std::string::npos &&
           x({"xdotool", "getwindowfocus", "-f"}) != xid + "\n";
  }

  /// Where the keyboard focus is, as the X server and the window manager tell it (the
  /// latter may still name a window it has withdrawn): for the message of a failed wait.
  std::string focus_report() {
    const std::string xid = std::to_string(window().value("xid", 0ul));
    return "X input focus: " + x({"xdotool", "getwindowfocus", "-f"}) +
           "active window: " + x({"xprop", "-root", "_NET_ACTIVE_WINDOW"}) + "window " + xid +
           ": " + x({"xprop", "-id", xid, "_NET_WM_STATE", "WM_STATE", "_NET_WM_USER_TIME"}) +
           "program's report: " + window().dump();
  }

  void screenshot(const std::string& name) {
    desktop_.screenshot((artifact_dir() / name).string());
  }

 private:
  [[nodiscard]] std::filesystem::path bin_dir() const { return work_dir_ / "bin"; }
  [[nodiscard]] std::filesystem::path opened_log() const { return work_dir_ / "xdg-open.calls"; }

  Desktop& desktop_;
  std::string api_base_;
  mirel::testing::TempDir work_dir_;
  Process process_;
  ControlClient control_;
};

}  // namespace mirel::app::e2e
