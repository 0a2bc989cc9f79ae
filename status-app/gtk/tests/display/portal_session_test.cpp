// The portal's shortcut session while the desktop's side comes and goes (the tests' own
// portal on a bus of the test's own): answers that come after the shell gave up, a session
// ended from the portal's side, another portal taking the name while a request is out, a
// Close that fails, a path still taken by a session the portal's side kept. Whatever the
// order, the shell ends with one session, nothing of its earlier ones left open, and the
// shortcut bound through the portal as soon as the portal can bind it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mirel/shell_testing/bus_monitor.h"
#include "mirel/shell_testing/fake_portal.h"
#include "mirel/shell_testing/kde_portal.h"
#include "mirel/shell_testing/session_bus.h"
#include "mirel/shell_testing/x11_keys.h"
#include "probe_session.h"

// After the test headers: Xlib's macros (None, Bool) would break them.
#include <X11/keysym.h>

namespace mirel::shell_testing {
namespace {

const json kCtrlShiftG = {{"ctrl", true}, {"shift", true}, {"key", "G"}};
const json kCtrlShiftK = {{"ctrl", true}, {"shift", true}, {"key", "K"}};

class PortalSession : public ::testing::Test {
 protected:
  // The shell in a Wayland session on the test's bus, giving up on the portal after 5 s
  // (the program's own limit is longer).
  ProbeSession& start_probe() {
    return probe_.emplace(desktop_, Environment{bus_.env(), "XDG_SESSION_TYPE=wayland",
                                                "MIREL_SHELL_PORTAL_PATIENCE_MS=5000"});
  }

  // The first event the probe recorded that `wanted` accepts, waited for; events seen on
  // the way are kept for later looks.
  json take(const std::function<bool(const json&)>& wanted, const char* what) {
    json found;
    const bool seen = eventually([&] {
      for (json& event : probe_->events()) pending_.push_back(std::move(event));
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (wanted(*it)) {
          found = std::move(*it);
          pending_.erase(it);
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no " << what << "; see " << desktop_.log("probe");
    return found;
  }
  // The next outcome of a shortcut registration, the shell's own later ones included.
  json next_outcome() {
    return take([](const json& e) { return e.value("type", "") == "shortcut_outcome"; },
                "shortcut outcome");
  }
  void expect_press_reaches_the_shell(FakePortal& portal) {
    portal.press("toggle_window");
    take(
        [](const json& e) {
          return e.value("type", "") == "shortcut" && e.value("state", "") == "Pressed";
        },
        "press");
  }

  Desktop desktop_;
  SessionBus bus_{desktop_};
  std::optional<ProbeSession> probe_;
  std::deque<json> pending_;
};

std::vector<std::string> sessions_of(const std::vector<json>& calls) {
  std::vector<std::string> sessions;
  for (const json& call : calls) sessions.push_back(call.value("session", ""));
  return sessions;
}

// The portal answers CreateSession only after the shell gave up (held back until the test
// lets it go). A bind made meanwhile waits for that answer, whose session would take the
// path, only as long as its own limit; the late session is closed when it comes, and then
// the shortcut asked for now is bound.
TEST_F(PortalSession, ALateAnswersSessionIsClosedAndTheShortcutAskedForNowIsBound) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept", "--hold-creates", "yes"});
  PortalTraffic traffic(bus_);
  // Nothing stands in for the portal, so each give-up shows.
  ASSERT_TRUE(another_client_grabs_ctrl_shift(desktop_, XK_g));
  ASSERT_TRUE(another_client_grabs_ctrl_shift(desktop_, XK_k));
  ProbeSession& probe = start_probe();
  probe.ask("shortcut_async", kCtrlShiftG);
  EXPECT_EQ(next_outcome().value("error", ""),
            "the desktop portal did not answer in time; <Ctrl><Shift>g is held by another "
            "program");
  probe.ask("unregister_shortcuts");
  probe.ask("shortcut_async", kCtrlShiftK);
  EXPECT_EQ(next_outcome().value("error", ""),
            "the desktop portal did not answer in time; <Ctrl><Shift>k is held by another "
            "program");
  EXPECT_EQ(traffic.sessions_asked(), 1) << "a second session asked for at the same path";

  portal.answer_creates();
  ASSERT_TRUE(eventually([&] { return traffic.sessions_asked() == 2; })) << portal.log().dump();
  portal.answer_creates();
  const json bound = next_outcome();
  EXPECT_EQ(bound.value("ok", false), true) << bound;
  EXPECT_EQ(bound.value("keys", ""), "asked") << bound;

  // The late session was closed before the next one was asked for at its path.
  const auto created = portal.calls("CreateSession");
  ASSERT_EQ(created.size(), 2u) << portal.log().dump();
  const std::string session = created[0].value("session", "");
  EXPECT_EQ(created[0]["shortcuts"][0].value("preferred_trigger", ""), "CTRL+SHIFT+g");
  EXPECT_EQ(created[1]["shortcuts"][0].value("preferred_trigger", ""), "CTRL+SHIFT+k");
  EXPECT_FALSE(created[1].value("refused", false)) << portal.log().dump();
  EXPECT_EQ(sessions_of(portal.calls("Close")), std::vector<std::string>{session});
  EXPECT_EQ(portal.open_sessions(), std::vector<std::string>{session});
  expect_press_reaches_the_shell(portal);
}

// The portal ends the session by itself: the shell opens it again and binds the shortcut,
// without being asked.
TEST_F(PortalSession, EndedFromThePortalsSideIsBoundAgain) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept"});
  ProbeSession& probe = start_probe();
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("ok", false), true);
  EXPECT_EQ(next_outcome().value("ok", false), true);  // that first answer, as an event
  ASSERT_EQ(portal.open_sessions().size(), 1u);
  const std::string session = portal.open_sessions()[0];

  portal.end_session(session, true);
  const json again = next_outcome();
  EXPECT_EQ(again.value("ok", false), true) << again;
  EXPECT_EQ(portal.calls("BindShortcuts").size(), 2u) << portal.log().dump();
  EXPECT_EQ(portal.open_sessions(), std::vector<std::string>{session});
  EXPECT_TRUE(portal.calls("Close").empty()) << "an ended session needs no Close";
  expect_press_reaches_the_shell(portal);
}

// Another portal takes the name while CreateSession is still out (a portal restarted as a
// package upgrade does it): the request went with the old one, and the new one is asked.
TEST_F(PortalSession, ANewPortalTakingTheNameWhileARequestIsOutIsAskedAgain) {
  FakePortal first(desktop_, bus_, {"--shortcuts", "accept", "--hold-creates", "yes"},
                   "portal-first");
  PortalTraffic traffic(bus_);
  ProbeSession& probe = start_probe();
  probe.ask("shortcut_async", kCtrlShiftG);
  ASSERT_TRUE(eventually([&] { return traffic.sessions_asked() == 1; }));

  FakePortal second(desktop_, bus_, {"--shortcuts", "accept", "--replace", "yes"}, "portal-second");
  const json bound = next_outcome();
  EXPECT_EQ(bound.value("ok", false), true) << bound;
  EXPECT_EQ(second.calls("CreateSession").size(), 1u) << second.log().dump();
  EXPECT_EQ(second.calls("BindShortcuts").size(), 1u) << second.log().dump();
  expect_press_reaches_the_shell(second);
}

// The other order: the portal leaves while CreateSession is out, the shell finds no portal
// and the X11 grab stands in; the portal that comes back gets the shortcut, and the grab is
// let go of.
TEST_F(PortalSession, APortalThatLeftAndCameBackIsAskedAgainAndTheGrabLetGoOf) {
  FakePortal first(desktop_, bus_, {"--shortcuts", "accept", "--hold-creates", "yes"},
                   "portal-first");
  PortalTraffic traffic(bus_);
  ProbeSession& probe = start_probe();
  probe.ask("shortcut_async", kCtrlShiftG);
  ASSERT_TRUE(eventually([&] { return traffic.sessions_asked() == 1; }));
  first.stop();
  EXPECT_EQ(next_outcome().value("ok", false), true);  // the grab stands in
  EXPECT_FALSE(another_client_grabs_ctrl_shift(desktop_, XK_g)) << "no grab stands in";

  FakePortal second(desktop_, bus_, {"--shortcuts", "accept"}, "portal-second");
  ASSERT_TRUE(eventually([&] { return second.calls("Answered").size() == 1; }))
      << second.log().dump();
  EXPECT_EQ(second.calls("CreateSession").size(), 1u) << second.log().dump();
  expect_press_reaches_the_shell(second);
  EXPECT_TRUE(eventually([&] { return another_client_grabs_ctrl_shift(desktop_, XK_g); }))
      << "the grab outlived the portal's binding";
}

// A Close the portal answers with an error (its backend has not closed the session): the
// path counts as taken, so the next bind asks for no session there; once the desktop's
// side says the session is closed, the shortcut asked for is bound.
TEST_F(PortalSession, AFailedCloseKeepsThePathTakenUntilTheSessionThereIsClosed) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept", "--close", "fail"});
  PortalTraffic traffic(bus_);
  ASSERT_TRUE(another_client_grabs_ctrl_shift(desktop_, XK_k));
  ProbeSession& probe = start_probe();
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("ok", false), true);
  EXPECT_EQ(next_outcome().value("ok", false), true);
  ASSERT_EQ(portal.open_sessions().size(), 1u);
  const std::string session = portal.open_sessions()[0];

  probe.ask("unregister_shortcuts");
  probe.ask("shortcut_async", kCtrlShiftK);
  EXPECT_EQ(next_outcome().value("error", ""),
            "the desktop portal did not answer in time; <Ctrl><Shift>k is held by another "
            "program");
  ASSERT_EQ(portal.calls("Close").size(), 1u) << portal.log().dump();
  EXPECT_TRUE(portal.calls("Close")[0].value("failed", false));
  EXPECT_EQ(traffic.sessions_asked(), 1) << portal.log().dump();

  portal.end_session(session, false);
  const json bound = next_outcome();
  EXPECT_EQ(bound.value("ok", false), true) << bound;
  const auto created = portal.calls("CreateSession");
  ASSERT_EQ(created.size(), 2u) << portal.log().dump();
  EXPECT_FALSE(created[1].value("refused", false)) << portal.log().dump();
  EXPECT_EQ(created[1]["shortcuts"][0].value("preferred_trigger", ""), "CTRL+SHIFT+k");
  expect_press_reaches_the_shell(portal);
}

// A CreateSession refused because the path is still taken (a backend keeps the session of
// a portal that was restarted, and the refusal closes it): asked again once that session
// is closed, and bound through the portal, not left to an X11 grab. Word of the close may
// come after the refusal (as from KDE's backend), before it, or not at all.
class PortalSessionRefused : public PortalSession,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(PortalSessionRefused, ForAPathStillTakenIsAskedAgainOnceThatSessionIsClosed) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept", "--stale-first", GetParam()});
  ASSERT_TRUE(another_client_grabs_ctrl_shift(desktop_, XK_g));
  ProbeSession& probe = start_probe();
  const json bound = probe.shell("shortcut", kCtrlShiftG);
  EXPECT_EQ(bound.value("ok", false), true) << bound;
  const auto created = portal.calls("CreateSession");
  ASSERT_EQ(created.size(), 2u) << portal.log().dump();
  EXPECT_TRUE(created[0].value("refused", false));
  EXPECT_FALSE(created[1].value("refused", false));
  EXPECT_EQ(portal.open_sessions().size(), 1u);
  expect_press_reaches_the_shell(portal);
}

INSTANTIATE_TEST_SUITE_P(Words, PortalSessionRefused,
                         ::testing::Values("yes", "word-first", "silent"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string mode = info.param;
                           return mode == "yes"          ? std::string("word_after_the_refusal")
                                  : mode == "word-first" ? std::string("word_before_the_refusal")
                                                         : std::string("no_word");
                         });

// A CreateSession answered with success but no session handle: the session it may have
// opened at the documented path is closed.
TEST_F(PortalSession, ASessionOpenedWithoutAHandleIsClosed) {
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept", "--session-handle", "omit"});
  ASSERT_TRUE(another_client_grabs_ctrl_shift(desktop_, XK_g));
  ProbeSession& probe = start_probe();
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("error", ""),
            "the desktop portal opened no usable shortcut session; <Ctrl><Shift>g is held by "
            "another program");
  ASSERT_EQ(portal.calls("CreateSession").size(), 1u);
  const std::string session = portal.calls("CreateSession")[0].value("session", "");
  EXPECT_TRUE(eventually([&] { return portal.open_sessions().empty(); })) << portal.log().dump();
  EXPECT_EQ(sessions_of(portal.calls("Close")), std::vector<std::string>{session});
}

// The match rules a connection asks the bus for, as a monitor sees them.
class AddedMatchRules {
 public:
  explicit AddedMatchRules(const SessionBus& bus)
      : monitor_(bus, {"type='method_call',interface='org.freedesktop.DBus',member='AddMatch'"},
                 [this](GDBusMessage* message) {
                   GVariant* body = g_dbus_message_get_body(message);
                   if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
                     return;
                   }
                   const char* rule = nullptr;
                   g_variant_get(body, "(&s)", &rule);
                   std::lock_guard lock(mutex_);
                   rules_.emplace_back(rule);
                 }) {}

  [[nodiscard]] std::vector<std::string> containing(const std::string& part) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& rule : rules_) {
      if (rule.find(part) != std::string::npos) found.push_back(rule);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> rules_;
  BusMonitor monitor_;  // last: it records until it is gone
};

bool holds(const std::string& rule, const std::string& part) {
  return rule.find(part) != std::string::npos;
}

// The shell asks the bus only for what concerns it: the answer to each of its own
// requests, its own session's presses and end, and the portal's own names' owners; not
// every answer or press any portal client gets, nor every name on the bus.
TEST_F(PortalSession, ListensOnlyToItsOwnRequestsSessionAndThePortalsNames) {
  AddedMatchRules rules(bus_);
  FakePortal portal(desktop_, bus_, {"--shortcuts", "accept"});
  ProbeSession& probe = start_probe();
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("ok", false), true);
  ASSERT_EQ(portal.open_sessions().size(), 1u);
  const std::string session = portal.open_sessions()[0];
  // The probe's own connection is the one whose unique name the session path holds.
  const std::string requests =
      "path='/org/freedesktop/portal/desktop/request/" +
      session.substr(std::string("/org/freedesktop/portal/desktop/session/").size());
  const std::string requests_of_sender = requests.substr(0, requests.rfind('/') + 1);

  const auto answers = rules.containing("member='Response'");
  EXPECT_EQ(answers.size(), 2u) << ::testing::PrintToString(answers);  // CreateSession, Bind
  for (const std::string& rule : answers) {
    EXPECT_TRUE(holds(rule, requests_of_sender)) << rule;
  }
  const auto presses = rules.containing("interface='org.freedesktop.portal.GlobalShortcuts'");
  ASSERT_FALSE(presses.empty());
  for (const std::string& rule : presses) {
    EXPECT_TRUE(holds(rule, "arg0path='" + session + "'")) << rule;
  }
  const auto ends = rules.containing("member='Closed'");
  ASSERT_FALSE(ends.empty());
  for (const std::string& rule : ends) EXPECT_TRUE(holds(rule, "path='" + session + "'")) << rule;
  // Each portal name whose owner is followed is named (the desktop's backends by their
  // common namespace).
  for (const std::string& rule : rules.containing("member='NameOwnerChanged'")) {
    if (!holds(rule, "portal")) continue;  // the tray's, say
    EXPECT_TRUE(holds(rule, "arg0='") || holds(rule, "arg0namespace='")) << rule;
  }
  EXPECT_FALSE(rules.containing("arg0namespace='org.freedesktop.impl.portal.desktop'").empty());
}

}  // namespace
}  // namespace mirel::shell_testing
