#pragma once
// The shell probe on a desktop of its own, with the control socket to look into it and
// the page's bridge to drive it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "mirel/shell_testing/control_client.h"
#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/page_calls.h"

namespace mirel::shell_testing {

using nlohmann::json;

/// A short tray menu for the probe: an item, the check item, a separator and Quit.
inline const json kShortTrayMenu = json::parse(R"([
  {"kind": "item", "id": "toggle", "label": "Show / Hide"},
  {"kind": "check", "id": "on_top", "label": "Always on Top", "checked": false},
  {"kind": "separator"},
  {"kind": "item", "id": "quit", "label": "Quit Mirel Status"}
])");

inline std::filesystem::path artifact_dir() {
  std::filesystem::path dir = std::filesystem::path(MIREL_SOURCE_DIR) / "test-artifacts" / "shell";
  std::filesystem::create_directories(dir);
  return dir;
}

class ProbeSession {
 public:
  explicit ProbeSession(Desktop& desktop, Environment extra = {}) : desktop_(desktop) {
    start(std::move(extra));
  }

  /// Starts the probe (again, after it ended), waits for its page and its bridge.
  void start(Environment extra = {}) {
    const std::string socket = (desktop_.runtime_dir() / "control.sock").string();
    extra.push_back("MIREL_SHELL_CONTROL=" + socket);
    process_ =
        Process::start({MIREL_SHELL_PROBE}, desktop_.environment(extra), desktop_.log("probe"));
    auto client = ControlClient::connect(socket);
    ASSERT_TRUE(client.has_value()) << "no control socket; see " << desktop_.log("probe");
    control_ = std::move(*client);
    ASSERT_TRUE(eventually([&] {
      const json ready = control_.eval(
          "return document.readyState === 'complete' && typeof window.mirelNative === 'object'");
      return ready.value("value", json(false)) == true;
    })) << "the page did not load; see "
        << desktop_.log("probe");
  }

  ControlClient& control() { return control_; }
  Process& process() { return process_; }

  /// Runs `body` in the page and returns its value; fails the test on an error.
  json eval(const std::string& body) { return shell_testing::eval_in_page(control_, body); }

  /// Invokes a command through the page's bridge: {"ok", "value"} or {"ok", "error",
  /// "type" (of the rejection reason)}.
  json invoke(const std::string& command, const json& args = json::object()) {
    return shell_testing::invoke_from_page(control_, command, args);
  }

  /// One request of the shell, made by the probe's command handler: {"ok", "value"} or
  /// {"ok", "error"} as the shell answered.
  json shell(const std::string& call, json args = json::object()) {
    args["call"] = call;
    const json reply = invoke("shell", args);
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return reply.value("value", json());
  }

  /// The same for a request that must succeed: its value.
  json ask(const std::string& call, json args = json::object()) {
    const json answer = shell(call, std::move(args));
    EXPECT_EQ(answer.value("ok", false), true) << call << ": " << answer.dump();
    return answer.value("value", json());
  }

  /// Asks the shell to end with `status`; the answer may not make it out before the end.
  void exit_soon(int status) {
    (void)control_.eval("setTimeout(() => mirelNative.invoke('shell', { call: 'exit', status: " +
                        std::to_string(status) + " }), 0)");
  }

  /// The events the probe recorded since the last call.
  json events() { return invoke("events").value("value", json::array()); }

  /// Waits until an event equal to `expected` in each of its members was recorded;
  /// the events seen on the way are kept in `seen`.
  bool wait_for_event(const json& expected) {
    return eventually([&] {
      for (const json& event : events()) {
        seen.push_back(event);
        bool match = true;
        for (const auto& [key, value] : expected.items())
          match = match && event.value(key, json()) == value;
        if (match) return true;
      }
      return false;
    });
  }

  json window() { return control_.window().value("value", json()); }

  json seen = json::array();

 private:
  Desktop& desktop_;
  Process process_;
  ControlClient control_;
};

/// An X property of a window as xprop prints it.
inline std::string xprop(Desktop& desktop, unsigned long xid, const std::string& property) {
  return desktop.run({"xprop", "-id", std::to_string(xid), property}).out;
}

inline std::string xwininfo(Desktop& desktop, unsigned long xid) {
  return desktop.run({"xwininfo", "-id", std::to_string(xid)}).out;
}

}  // namespace mirel::shell_testing
