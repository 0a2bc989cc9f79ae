// How the program follows the panel that shows its item. A watcher that is stalled (a
// busy machine, SIGSTOP here) or fails to answer is no sign that the panel has gone: the
// live panel keeps the same item and menu, no X11 icon comes beside it, and the question
// is asked again until the watcher answers, whose answer then counts. And the program
// hears only of its watcher and of the names the panel's hosts own, not of every client
// that comes to the bus or leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>

#include "mirel/shell_testing/loop_thread.h"
#include "mirel/shell_testing/lxqt_panel.h"
#include "mirel/shell_testing/session_bus.h"
#include "probe_session.h"
#include "tray/panel_grace.h"
// Xlib last: its macros (None, Success) would clash with the names above.
#include "x11_tray_icons.h"

namespace mirel::shell_testing {
namespace {

using std::chrono::steady_clock;

constexpr auto kGrace = mirel::app::gtk::kPanelGoneGrace;
constexpr const char* kLeavingHost = "org.kde.StatusNotifierHost-leaving";

bool holds(const json& list, const std::string& text) {
  return list.is_array() && std::find(list.begin(), list.end(), json(text)) != list.end();
}

/// The program with its tray icon on a desktop with an X11 tray (trayer) beside the
/// panel, so that an icon that wrongly left the panel would be seen there.
class PanelWatch : public ::testing::Test {
 protected:
  void start_program() {
    probe_.emplace(desktop_, Environment{bus_.env()});
    probe_->ask("create_tray", {{"tooltip", "Mirel Status"}, {"menu", kShortTrayMenu}});
  }

  json tray() { return probe_->control().tray().value("value", json()); }
  /// What the program knows of the panel: its watcher, whether it reports a host, the
  /// answers and unanswered questions so far, and the hosts followed.
  json panel() { return tray().value("panel", json::object()); }

  /// Whether the icon is the item and the watcher holds it, once.
  bool shows_item() {
    const json now = tray();
    if (now.value("backend", "") != "sni" || !now.value("registered", false)) return false;
    const std::string name = now.value("bus_name", "");
    const auto items = bus_.registered_items();
    return std::count_if(items.begin(), items.end(),
                         [&](const std::string& item) { return item.starts_with(name); }) == 1;
  }

  int x11_icons() { return embedded_icons(desktop_.x11(), probe_->process().pid()); }

  /// Waits until a move to the X11 tray that a wrong "no host" at `from` would have set
  /// off is done: the grace ends at `from` plus the grace period at the latest, and the
  /// program answers the next requests only after it has acted on it. No event shows a
  /// move that must not happen, so this wait is what lets the test see that it did not.
  void wait_out_the_grace(steady_clock::time_point from) {
    std::this_thread::sleep_until(from + kGrace);
    (void)tray();
    (void)tray();
  }

  /// The icon is still the item the panel had, with the same menu, and alone.
  void expect_the_same_item(const json& before) {
    EXPECT_EQ(x11_icons(), 0) << "an X11 icon beside the panel's";
    const json now = tray();
    EXPECT_EQ(now.value("backend", ""), "sni");
    EXPECT_EQ(now.value("bus_name", ""), before.value("bus_name", ""));
    EXPECT_EQ(now.value("menu", json()), before.value("menu", json())) << "the menu was rebuilt";
    EXPECT_TRUE(shows_item()) << now;
  }

  Desktop desktop_{{.tray_host = true}};
  SessionBus bus_{desktop_};
  std::optional<ProbeSession> probe_;
};

/// Who hosts the items while the watcher is stalled, and who leaves the bus meanwhile.
struct StallCase {
  std::string name;
  // The live host registered under its unique name (the test's client) rather than under
  // the name hosts own (gtk-sni-tray-standalone): the program cannot tell it from other
  // clients, so any client's leaving makes it ask.
  bool host_by_unique_name;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class AStalledWatcher : public PanelWatch, public ::testing::WithParamInterface<StallCase> {};

TEST_P(AStalledWatcher, LeavesTheLivePanelItsItemAndMenu) {
  const StallCase& c = GetParam();
  bus_.start_watcher();
  std::optional<BusClient> unique_host;
  if (c.host_by_unique_name) {
    unique_host.emplace(bus_);
    unique_host->register_as_host(unique_host->unique_name());
  } else {
    bus_.start_host();
  }
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  if (!c.host_by_unique_name) {
    EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  }

  // The client that will leave: a second host, by the kind of name hosts own, or beside
  // a host known only by its unique name, any client.
  BusClient leaving{bus_};
  if (!c.host_by_unique_name) {
    leaving.own(kLeavingHost);
    leaving.register_as_host(kLeavingHost);
  }
  ASSERT_TRUE(eventually([&] {
    const json now = panel();
    return c.host_by_unique_name ? now.value("every_departure", false)
                                 : holds(now.value("followed_hosts", json()), kLeavingHost);
  })) << tray();
  const json before = tray();
  const int answers = before["panel"].value("answers", 0);
  const int unanswered = before["panel"].value("unanswered", 0);

  // The watcher stalls while the client leaves: the program's question goes unanswered.
  bus_.pause_watcher();
  leaving.leave();
  ASSERT_TRUE(eventually([&] { return panel().value("unanswered", 0) > unanswered; })) << tray();
  const auto unanswered_at = steady_clock::now();
  bus_.resume_watcher();

  // The question is asked again, and the watcher's answer is that the panel is there.
  ASSERT_TRUE(eventually([&] {
    const json now = panel();
    return now.value("answers", 0) > answers && now.value("hosted", false);
  })) << tray();
  wait_out_the_grace(unanswered_at);
  expect_the_same_item(before);
  if (!c.host_by_unique_name) {
    EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  }
  desktop_.screenshot((artifact_dir() / ("stalled-watcher-" + c.name + ".png")).string());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, AStalledWatcher,
    ::testing::Values(StallCase{"AnotherHostLeaves", false},
                      StallCase{"AnyClientLeavesBesideAHostKnownByItsUniqueName", true}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

/// A watcher of the test's own, on a thread of its own so that it answers while the test
/// waits on the program, whose answers to IsStatusNotifierHostRegistered the test writes
/// in advance: a D-Bus error, no answer at all, yes or no.
class ScriptedWatcher {
 public:
  enum class Answer { Error, Silence, Yes, No };

  explicit ScriptedWatcher(GDBusConnection* bus)
      : bus_(bus), thread_([this] { serve(); }, [this] { leave(); }) {}
  ScriptedWatcher(const ScriptedWatcher&) = delete;
  ScriptedWatcher& operator=(const ScriptedWatcher&) = delete;

  /// The next questions get `first`, one each; those after, `then`.
  void script(std::deque<Answer> first, Answer then) {
    std::lock_guard lock(mutex_);
    script_ = std::move(first);
    then_ = then;
  }

  /// How often the program has asked whether a host is registered.
  int questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  static constexpr const char* kXml = R"(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <signal name="StatusNotifierHostRegistered"/>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    </interface></node>)";

  // Without a get_property handler, GDBus hands the property calls to method_call, where
  // an answer can be an error or none at all.
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<ScriptedWatcher*>(self);
    const std::string name = method;
    std::unique_lock lock(watcher->mutex_);
    if (name == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      watcher->items_.push_back(service[0] == '/' ? std::string(sender) + service : service);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "RegisterStatusNotifierHost") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", kWatcher,
                                    "StatusNotifierHostRegistered", nullptr, nullptr);
    } else if (std::string(interface) == "org.freedesktop.DBus.Properties" && name == "Get") {
      const gchar* property = nullptr;
      g_variant_get(parameters, "(&s&s)", nullptr, &property);
      if (std::string(property) == "RegisteredStatusNotifierItems") {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const std::string& item : watcher->items_) {
          g_variant_builder_add(&items, "s", item.c_str());
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(v)", g_variant_builder_end(&items)));
        return;
      }
      ++watcher->questions_;
      Answer answer = watcher->then_;
      if (!watcher->script_.empty()) {
        answer = watcher->script_.front();
        watcher->script_.pop_front();
      }
      switch (answer) {
        case Answer::Error:
          g_dbus_method_invocation_return_dbus_error(
              invocation, "org.freedesktop.DBus.Error.LimitsExceeded", "too busy");
          break;
        case Answer::Silence:
          watcher->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
          break;
        case Answer::Yes:
        case Answer::No:
          g_dbus_method_invocation_return_value(
              invocation,
              g_variant_new("(v)", g_variant_new_boolean(answer == Answer::Yes ? TRUE : FALSE)));
          break;
      }
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.NotSupported", "not in this watcher");
    }
  }

  void serve() {
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&ScriptedWatcher::on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  }

  void leave() {
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    for (GDBusMethodInvocation* invocation : unanswered_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "gone");
      g_object_unref(invocation);
    }
    g_dbus_node_info_unref(info_);
  }

  GDBusConnection* bus_;
  std::mutex mutex_;
  std::deque<Answer> script_;
  Answer then_ = Answer::Yes;
  int questions_ = 0;
  std::vector<std::string> items_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  LoopThread thread_;  // last: it serves while the rest is there
};

/// What the watcher answers once a host has left: first questions it fails, then the
/// answer that counts.
struct FailureCase {
  std::string name;
  std::deque<ScriptedWatcher::Answer> failures;
  ScriptedWatcher::Answer answer;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class AWatcherThatFails : public PanelWatch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AWatcherThatFails, IsAskedAgainAndOnlyItsAnswerCounts) {
  const FailureCase& c = GetParam();
  ScriptedWatcher watcher{bus_.connection()};
  ASSERT_TRUE(eventually([&] { return bus_.has_owner(kWatcher); }));
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  BusClient host{bus_};
  host.own(kLeavingHost);
  host.register_as_host(kLeavingHost);
  ASSERT_TRUE(eventually([&] {
    return holds(panel().value("followed_hosts", json()), kLeavingHost);
  })) << tray();
  const json before = tray();
  const int answers = before["panel"].value("answers", 0);
  const int unanswered = before["panel"].value("unanswered", 0);
  const int asked = watcher.questions();

  watcher.script(c.failures, c.answer);
  host.leave();
  ASSERT_TRUE(eventually([&] { return panel().value("unanswered", 0) > unanswered; })) << tray();
  const auto failed_at = steady_clock::now();
  // Asked once for each failure, and once more for the answer.
  ASSERT_TRUE(eventually([&] { return panel().value("answers", 0) > answers; })) << tray();
  EXPECT_EQ(watcher.questions() - asked, static_cast<int>(c.failures.size()) + 1);
  EXPECT_EQ(panel().value("unanswered", 0) - unanswered, static_cast<int>(c.failures.size()));

  if (c.answer == ScriptedWatcher::Answer::Yes) {
    wait_out_the_grace(failed_at);
    expect_the_same_item(before);
  } else {
    // No host, as the watcher says: after the grace the icon is in the X11 tray.
    EXPECT_TRUE(eventually([&] { return x11_icons() == 1; })) << tray();
    EXPECT_EQ(tray().value("backend", ""), "status_icon");
  }
}

using Answer = ScriptedWatcher::Answer;

INSTANTIATE_TEST_SUITE_P(
    Answers, AWatcherThatFails,
    ::testing::Values(FailureCase{"ErrorsThenAHost", {Answer::Error, Answer::Error}, Answer::Yes},
                      FailureCase{"NoReplyThenAHost", {Answer::Silence}, Answer::Yes},
                      FailureCase{"AnErrorThenNoHost", {Answer::Error}, Answer::No}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

/// One match rule of the program's on NameOwnerChanged: the name it is about, if any.
struct NameRule {
  std::string rule;
  std::optional<std::string> arg0;
};

/// The program's match rules on NameOwnerChanged, and every other rule of its.
std::pair<std::vector<NameRule>, std::vector<std::string>> name_rules(
    const std::vector<std::string>& rules) {
  static const std::regex arg0("arg0(namespace)?='([^']*)'");
  std::vector<NameRule> names;
  std::vector<std::string> others;
  for (const std::string& rule : rules) {
    if (rule.find("member='NameOwnerChanged'") == std::string::npos) {
      others.push_back(rule);
      continue;
    }
    std::smatch match;
    names.push_back({rule, std::regex_search(rule, match, arg0)
                               ? std::optional<std::string>(match[2].str())
                               : std::nullopt});
  }
  return {names, others};
}

/// The panel the program's item goes to.
enum class Panel { WatcherAndHost, Lxqt, HostByUniqueName };

struct SubscriptionCase {
  std::string name;
  Panel panel;
};

void PrintTo(const SubscriptionCase& c, std::ostream* out) { *out << c.name; }

class TheProgramsSubscriptions : public PanelWatch,
                                 public ::testing::WithParamInterface<SubscriptionCase> {};

TEST_P(TheProgramsSubscriptions, MatchOnlyItsWatcherAndThePanelsHosts) {
  const SubscriptionCase& c = GetParam();
  std::optional<LxqtPanel> lxqt;
  std::optional<BusClient> unique_host;
  switch (c.panel) {
    case Panel::WatcherAndHost:
      bus_.start_watcher();
      bus_.start_host();
      break;
    case Panel::Lxqt:
      lxqt.emplace(desktop_, bus_);
      break;
    case Panel::HostByUniqueName:
      bus_.start_watcher();
      unique_host.emplace(bus_);
      unique_host->register_as_host(unique_host->unique_name());
      break;
  }
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  // The panel's hosts, by the names they own (none for the host known by its unique name).
  std::vector<std::string> hosts;
  for (const std::string& name : bus_.names()) {
    if (name.find(".StatusNotifierHost") != std::string::npos) hosts.push_back(name);
  }
  ASSERT_EQ(hosts.size(), c.panel == Panel::HostByUniqueName ? 0U : 1U) << json(hosts);
  ASSERT_TRUE(eventually([&] {
    const json now = panel();
    return c.panel == Panel::HostByUniqueName ? now.value("every_departure", false)
                                              : now.value("followed_hosts", json()) == json(hosts);
  })) << tray();

  const std::vector<std::string> rules = bus_.match_rules(tray().value("bus_name", ""));
  const auto [names, others] = name_rules(rules);
  std::vector<std::string> followed;
  int unfiltered = 0;
  for (const NameRule& rule : names) {
    if (rule.arg0) {
      followed.push_back(*rule.arg0);
    } else {
      ++unfiltered;
    }
  }
  // Of owner changes, those of the watcher's name and of the hosts' names; every one only
  // while a host is known by nothing but its unique name.
  EXPECT_TRUE(holds(json(followed), kWatcher)) << json(rules);
  for (const std::string& host : hosts) EXPECT_TRUE(holds(json(followed), host)) << json(rules);
  EXPECT_EQ(unfiltered, c.panel == Panel::HostByUniqueName ? 1 : 0) << json(rules);
  // The watcher's signals from the watcher only.
  for (const std::string& rule : others) {
    if (rule.find("StatusNotifierHost") != std::string::npos) {
      EXPECT_NE(rule.find("sender='org.kde.StatusNotifierWatcher'"), std::string::npos) << rule;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, TheProgramsSubscriptions,
    ::testing::Values(SubscriptionCase{"DebiansWatcherWithItsHost", Panel::WatcherAndHost},
                      SubscriptionCase{"LxqtPanel", Panel::Lxqt},
                      SubscriptionCase{"AHostKnownByItsUniqueName", Panel::HostByUniqueName}),
    [](const ::testing::TestParamInfo<SubscriptionCase>& info) { return info.param.name; });

TEST_F(PanelWatch, AHostThatLeavesIsFollowedNoMore) {
  bus_.start_watcher();
  bus_.start_host();
  start_program();
  ASSERT_TRUE(eventually([&] { return shows_item(); })) << tray();
  ASSERT_TRUE(eventually([&] { return panel().value("followed_hosts", json()).size() == 1; }))
      << tray();
  const std::string host = panel()["followed_hosts"][0];
  const std::string program = tray().value("bus_name", "");
  bus_.stop_host();
  // The watcher reports no host: nothing of the bus's names is followed but the watcher's.
  ASSERT_TRUE(eventually([&] { return !panel().value("hosted", true); })) << tray();
  ASSERT_TRUE(eventually([&] {
    for (const NameRule& rule : name_rules(bus_.match_rules(program)).first) {
      if (!rule.arg0 || *rule.arg0 == host) return false;
    }
    return true;
  })) << json(bus_.match_rules(program));
  EXPECT_EQ(panel().value("followed_hosts", json()), json::array());
}

}  // namespace
}  // namespace mirel::shell_testing
