#pragma once
// The tests' desktop portal (status-app/gtk/tests/fake_portal) on a session bus of the
// test's own. The including target defines MIREL_FAKE_PORTAL, the program's path.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/session_bus.h"

namespace mirel::shell_testing {

class FakePortal {
 public:
  /// Starts the portal with `options` (see fake_portal.cpp) and waits until it owns the
  /// portal's name (taken over from another fake with "--replace yes"). Its output goes to
  /// the desktop's log `log_name`.
  FakePortal(Desktop& desktop, SessionBus& bus, std::vector<std::string> options,
             const std::string& log_name = "portal")
      : bus_(bus) {
    std::vector<std::string> argv = {MIREL_FAKE_PORTAL};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string before = bus_.owner("org.freedesktop.portal.Desktop");
    process_ = Process::start(argv, desktop.environment({bus.env()}), desktop.log(log_name));
    if (!eventually([&] {
          const std::string owner = bus_.owner("org.freedesktop.portal.Desktop");
          return !owner.empty() && owner != before;
        })) {
      ADD_FAILURE() << "the fake portal did not start; see " << desktop.log(log_name);
    }
  }

  /// Everything the portal was asked, in order.
  nlohmann::json log() {
    GVariant* reply = control("Log", nullptr);
    if (reply == nullptr) return nlohmann::json::array();
    const char* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    nlohmann::json calls = nlohmann::json::parse(text);
    g_variant_unref(reply);
    return calls;
  }
  /// The calls named `call`.
  std::vector<nlohmann::json> calls(const std::string& call) {
    std::vector<nlohmann::json> found;
    for (const auto& entry : log()) {
      if (entry.value("call", "") == call) found.push_back(entry);
    }
    return found;
  }

  /// The sessions open now.
  std::vector<std::string> open_sessions() {
    std::vector<std::string> sessions;
    GVariant* reply = control("OpenSessions", nullptr);
    if (reply == nullptr) return sessions;
    GVariantIter* paths = nullptr;
    g_variant_get(reply, "(as)", &paths);
    const char* path = nullptr;
    while (g_variant_iter_next(paths, "&s", &path)) sessions.emplace_back(path);
    g_variant_iter_free(paths);
    g_variant_unref(reply);
    return sessions;
  }

  /// Ends a session from the portal's side; `tell` its client with Session.Closed.
  void end_session(const std::string& session, bool tell) {
    release(control("EndSession", g_variant_new("(ob)", session.c_str(), tell)));
  }
  /// Answers the CreateSession calls --hold-creates held back.
  void answer_creates() { release(control("AnswerCreates", nullptr)); }

  /// Ends the portal, as a crash does, and waits until its name is free.
  void stop() {
    process_.stop();
    if (!eventually([&] { return !bus_.has_owner("org.freedesktop.portal.Desktop"); })) {
      ADD_FAILURE() << "the portal's name outlived it";
    }
  }

  void set_color_scheme(std::uint32_t scheme) {
    release(control("SetColorScheme", g_variant_new("(u)", scheme)));
  }
  /// The shortcut `id` pressed and released.
  void press(const std::string& id) { release(control("Press", g_variant_new("(s)", id.c_str()))); }

 private:
  GVariant* control(const char* method, GVariant* parameters) {
    BusReply reply = bus_.call("org.freedesktop.portal.Desktop", "/org/mirel/FakePortal",
                               "org.mirel.FakePortal", method, parameters);
    EXPECT_TRUE(reply) << method << ": " << reply.error;
    return reply.value.release();
  }
  static void release(GVariant* reply) {
    if (reply != nullptr) g_variant_unref(reply);
  }

  SessionBus& bus_;
  Process process_;
};

}  // namespace mirel::shell_testing
