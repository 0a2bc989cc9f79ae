// The tray icon as a StatusNotifierItem, on a session bus of the test's own with the
// watcher and host panels use: what a panel reads of the item and its menu, the calls a
// panel makes, callers that get things wrong, a watcher that restarts, and the move from
// the X11 icon once a panel comes up.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <ostream>

#include "mirel/shell_testing/loop_thread.h"
#include "mirel/shell_testing/session_bus.h"
#include "probe_session.h"

namespace mirel::shell_testing {
namespace {

// The item's and the menu's D-Bus interfaces; every call below pairs the first with the
// /StatusNotifierItem path and the second with /MenuBar.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Seven entries with separators at positions 3 and 5, so the check item "on_top" sits at index 2
// of the layout, which is why the tests read layout(name)[2] for its toggle state.
const json kEntries = json::parse(R"([
  {"kind": "item", "id": "toggle", "label": "Show / Hide"},
  {"kind": "item", "id": "refresh", "label": "Refresh Now"},
  {"kind": "check", "id": "on_top", "label": "Always on Top", "checked": false},
  {"kind": "separator"},
  {"kind": "item", "id": "open_config", "label": "Edit Config\u2026"},
  {"kind": "separator"},
  {"kind": "item", "id": "quit", "label": "Quit Mirel Status"}
])");

/// One entry of the menu as GetLayout gives it.
struct LayoutEntry {
  // The id the item's menu gives the entry; click() and Event calls address entries by it.
  int id = 0;
  std::string type;  // "" for a standard item
  std::string label;
  // "checkmark" for the check item and "" for the others, as the layout test expects.
  std::string toggle_type;
  // Stays -1 when the entry has no "toggle-state" property, since g_variant_lookup leaves it
  // untouched; otherwise 0 means unchecked and 1 checked.
  int toggle_state = -1;
};

// The members are built in declaration order, so the bus exists before any probe. probe_ is
// optional so that each test can start the watcher or host before the program, and, declared last,
// it is destroyed before the bus and desktop.
class SniTray : public ::testing::Test {
 protected:
  // The probe gets the bus's environment entry so that its item talks to this test's bus;
  // start_probe must come before create() or report(), which dereference probe_.
  void start_probe() { probe_.emplace(desktop_, Environment{bus_.env()}); }

  void create() { probe_->ask("create_tray", {{"tooltip", "Mirel Status"}, {"menu", kEntries}}); }

  // A null json when the control socket's reply has no "value".
  json report() { return probe_->control().tray().value("value", json()); }

  /// Waits until the watcher holds the item; the item's unique bus name.
  std::string registered() {
    // Filled inside the polling lambda, so it holds the last name seen; it may be empty if the
    // wait timed out.
    std::string name;
    // Registration counts only when both sides agree: the probe reports the "sni" backend as
    // registered, and some item in the watcher's list begins with the probe's bus name.
    EXPECT_TRUE(eventually([&] {
      const json tray = report();
      if (!tray.is_object() || tray.value("backend", "") != "sni" ||
          !tray.value("registered", false)) {
        return false;
      }
      name = tray.value("bus_name", "");
      const auto items = bus_.registered_items();
      return std::any_of(items.begin(), items.end(),
                         [&](const std::string& item) { return item.find(name) == 0; });
    })) << report()
        << " watcher holds " << json(bus_.registered_items());
    return name;
  }

  Variant item_property(const std::string& name, const std::string& property) {
    return bus_.property(name, "/StatusNotifierItem", kItem, property);
  }

  std::string string_property(const std::string& name, const std::string& property) {
    Variant value = item_property(name, property);
    // "?" marks a missing or non-string property, keeping it apart from a real empty string.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return "?";
    return g_variant_get_string(value.get(), nullptr);
  }

  /// The tooltip's title and description.
  std::pair<std::string, std::string> tooltip(const std::string& name) {
    // Index 0 is the tooltip's icon name, so the title and description are at 1 and 2; an empty
    // answer gives a pair of empty strings.
    const std::vector<std::string> tooltip = bus_.item_tooltip(name);
    if (tooltip.empty()) return {};
    return {tooltip[1], tooltip[2]};
  }

  // Only the root's direct children are read: submenus below them are not visited.
  std::vector<LayoutEntry> layout(const std::string& name) {
    std::vector<LayoutEntry> entries;
    const gchar* no_properties[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for every level, and the empty property list asks for
    // all properties.
    BusReply reply = bus_.call(name, "/MenuBar", kMenu, "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, no_properties));
    EXPECT_TRUE(reply) << reply.error;
    if (!reply) return entries;
    GVariant* root = nullptr;
    guint revision = 0;
    // The reply is (u(ia{sv}av)): the revision and the root entry, whose third child is the array
    // of boxed child entries.
    g_variant_get(reply.value.get(), "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child comes boxed in a variant holding (ia{sv}av); every GVariant taken here and with
      // "@" is a new reference, released at the end of the iteration.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      LayoutEntry entry;
      GVariant* properties = nullptr;
      // nullptr skips the child's own children.
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
      if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
      if (g_variant_lookup(properties, "toggle-type", "&s", &text)) entry.toggle_type = text;
      (void)g_variant_lookup(properties, "toggle-state", "i", &entry.toggle_state);
      entries.push_back(entry);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return entries;
  }

  // Fetches a fresh layout on every call and returns the first entry with that label; no match
  // fails the test and yields -1.
  int menu_id(const std::string& name, const std::string& label) {
    for (const LayoutEntry& entry : layout(name)) {
      if (entry.label == label) return entry.id;
    }
    ADD_FAILURE() << "no menu entry " << label;
    return -1;
  }

  // A "clicked" event with int32 0 as its data and timestamp 0.
  BusReply click(const std::string& name, int id) {
    return bus_.call(name, "/MenuBar", kMenu, "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  }

  Desktop desktop_;
  SessionBus bus_{desktop_};
  std::optional<ProbeSession> probe_;
};

TEST_F(SniTray, RegistersWithTheWatcherAndShowsWhatPanelsRead) {
  // Watcher and host come up before the program, so its item registers at once and the host can
  // draw it.
  bus_.start_watcher();
  bus_.start_host();
  start_probe();
  create();
  const std::string name = registered();
  EXPECT_EQ(string_property(name, "Id"), "mirel-status");
  EXPECT_EQ(string_property(name, "Title"), "Mirel Status");
  EXPECT_EQ(string_property(name, "Category"), "ApplicationStatus");
  EXPECT_EQ(string_property(name, "Status"), "Active");
  EXPECT_EQ(string_property(name, "IconName"), "mirel-status");
  // False, so hosts send Activate on a left click instead of opening the menu.
  Variant is_menu = item_property(name, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
  Variant menu = item_property(name, "Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), "/MenuBar");

  // Every size panels draw, square, four bytes a pixel (ARGB: alpha first), the corner
  // transparent and the bars opaque.
  Variant pixmaps = item_property(name, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  std::vector<int> sizes;
  // Each pixmap is (width, height, bytes). A 16 pixel icon must carry 16*16*4 = 1024 bytes; the
  // alpha checks run only when the length matches, so the loop never reads past the data.
  for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
    GVariant* pixmap = g_variant_get_child_value(pixmaps.get(), i);
    int width = 0;
    int height = 0;
    GVariant* bytes = nullptr;
    g_variant_get(pixmap, "(ii@ay)", &width, &height, &bytes);
    gsize length = 0;
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
    EXPECT_EQ(width, height);
    EXPECT_EQ(length, static_cast<gsize>(width) * height * 4) << width;
    if (length == static_cast<gsize>(width) * height * 4) {
      guint8 most = 0;
      // Stepping by four visits each pixel's alpha byte; most ends as the highest alpha, and
      // data[0] is the top-left pixel's alpha.
      for (gsize at = 0; at < length; at += 4) most = std::max(most, data[at]);
      EXPECT_EQ(data[0], 0) << "the corner of the " << width << " pixel icon";
      EXPECT_EQ(most, 255) << "the " << width << " pixel icon";
    }
    sizes.push_back(width);
    g_variant_unref(bytes);
    g_variant_unref(pixmap);
  }
  // The order in which the pixmaps are listed is checked too.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));

  // The menu as a panel builds it.
  const std::vector<LayoutEntry> entries = layout(name);
  ASSERT_EQ(entries.size(), 7U);
  const std::vector<std::string> labels{
      "Show / Hide",      "Refresh Now", "Always on Top", "", "Edit Config\u2026", "",
      "Quit Mirel Status"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].label, labels[i]) << i;
    // Separators carry the type "separator" and no label; every other entry has an empty type.
    EXPECT_EQ(entries[i].type, labels[i].empty() ? "separator" : "") << i;
  }
  EXPECT_EQ(entries[2].toggle_type, "checkmark");
  EXPECT_EQ(entries[2].toggle_state, 0);
  EXPECT_EQ(entries[0].toggle_type, "");

  // The host draws it along the bottom of the screen.
  EXPECT_TRUE(eventually([&] { return bus_.host_draws_icon(); }));
  desktop_.screenshot((artifact_dir() / "sni-tray.png").string());
}

TEST_F(SniTray, TooltipChangesAreAnnounced) {
  bus_.start_watcher();
  // The test itself acts as the host, enough for a tooltip that nothing draws.
  bus_.register_as_host();
  start_probe();
  create();
  const std::string name = registered();
  EXPECT_EQ(tooltip(name), (std::pair<std::string, std::string>{"Mirel Status", ""}));

  // Counted by the signal callback, which runs only when the loop below iterates the main context;
  // without g_main_context_iteration the count would stay put.
  int announced = 0;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus_.connection(), name.c_str(), kItem, "NewToolTip", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer count) { ++*static_cast<int*>(count); },
      &announced, nullptr);
  probe_->ask("tooltip", {{"id", "main"}, {"text", "Mirel Status \u2014 updated 09:05"}});
  EXPECT_TRUE(eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return announced == 1;
  }));
  EXPECT_EQ(tooltip(name),
            (std::pair<std::string, std::string>{"Mirel Status \u2014 updated 09:05", ""}));
  // The same text again is no change.
  probe_->ask("tooltip", {{"id", "main"}, {"text", "Mirel Status \u2014 updated 09:05"}});
  probe_->ask("tooltip", {{"id", "main"}, {"text", "Mirel Status \u2014 no data yet"}});
  EXPECT_TRUE(eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return announced >= 2;
  }));
  // Exactly two: the repeated text raised no signal of its own.
  EXPECT_EQ(announced, 2);
  g_dbus_connection_signal_unsubscribe(bus_.connection(), subscription);
  EXPECT_EQ(report().value("tooltip", ""), "Mirel Status \u2014 no data yet");
}

TEST_F(SniTray, ActivateIsTheLeftClickAndMenuEventsAreChoices) {
  bus_.start_watcher();
  bus_.register_as_host();
  start_probe();
  create();
  const std::string name = registered();

  // Secondary clicks and scrolling mean nothing; Activate is a left click.
  ASSERT_TRUE(bus_.call(name, "/StatusNotifierItem", kItem, "SecondaryActivate",
                        g_variant_new("(ii)", 10, 10)));
  ASSERT_TRUE(bus_.call(name, "/StatusNotifierItem", kItem, "Scroll",
                        g_variant_new("(is)", 120, "vertical")));
  ASSERT_TRUE(
      bus_.call(name, "/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", 10, 10)));
  // seen starts empty, so it ends holding exactly the events read up to the matching Up.
  ASSERT_TRUE(probe_->wait_for_event(
      {{"type", "tray"}, {"kind", "Click"}, {"button", "Left"}, {"state", "Up"}}));
  EXPECT_EQ(probe_->seen, json::parse(R"([
    {"type": "tray", "kind": "Click", "button": "Left", "state": "Down"},
    {"type": "tray", "kind": "Click", "button": "Left", "state": "Up"}])"));

  ASSERT_TRUE(click(name, menu_id(name, "Refresh Now")));
  EXPECT_TRUE(probe_->wait_for_event({{"type", "menu"}, {"id", "refresh"}}));

  // The check item flips before its choice arrives, and the panel sees the new state.
  ASSERT_TRUE(click(name, menu_id(name, "Always on Top")));
  ASSERT_TRUE(probe_->wait_for_event({{"type", "menu"}, {"id", "on_top"}}));
  EXPECT_EQ(probe_->ask("checked", {{"id", "on_top"}}), true);
  // The panel's layout already shows the new state once the choice arrives.
  EXPECT_EQ(layout(name)[2].toggle_state, 1);

  // A host that asks the item for its menu gets the program's own, at the pointer.
  ASSERT_TRUE(bus_.call(name, "/StatusNotifierItem", kItem, "ContextMenu",
                        g_variant_new("(ii)", 100, 100)));
  // Waits for a visible window of class "mirel", the program's own menu, before sending keys.
  ASSERT_TRUE(eventually([&] {
    return desktop_.run({"xdotool", "search", "--onlyvisible", "--class", "mirel"})
               .out.find('\n') != std::string::npos;
  }));
  // Three Downs reach the third entry, the check item, and Return chooses it, unchecking it again.
  desktop_.run({"xdotool", "key", "--delay", "100", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(probe_->wait_for_event({{"type", "menu"}, {"id", "on_top"}}));
  EXPECT_EQ(probe_->ask("checked", {{"id", "on_top"}}), false);
  EXPECT_EQ(layout(name)[2].toggle_state, 0);
  probe_->ask("set_checked", {{"id", "on_top"}, {"checked", true}});

  // Set by the program, the state changes without a choice.
  probe_->ask("set_checked", {{"id", "on_top"}, {"checked", false}});
  EXPECT_EQ(layout(name)[2].toggle_state, 0);
  EXPECT_EQ(probe_->ask("checked", {{"id", "on_top"}}), false);
  EXPECT_EQ(probe_->shell("set_checked", {{"id", "refresh"}, {"checked", true}}).value("error", ""),
            "no check item refresh in the tray menu");
  EXPECT_EQ(probe_->events(), json::array());
}

// One malformed call: where it is sent, its arguments as GVariant text of the given type, and the
// error it must get.
struct BadCall {
  std::string name;
  std::string path;
  std::string interface;
  std::string method;
  std::string signature;  // the arguments, as GVariant text
  std::string args;
  std::string error_name;  // the D-Bus error expected; "*" any error
};

void PrintTo(const BadCall& call, std::ostream* out) { *out << call.name; }

// SniTray's fixture, run once per BadCall.
class SniTrayBadCallers : public SniTray, public ::testing::WithParamInterface<BadCall> {};

TEST_P(SniTrayBadCallers, GetAnErrorAndTheProgramGoesOn) {
  const BadCall& bad = GetParam();
  bus_.start_watcher();
  bus_.register_as_host();
  start_probe();
  create();
  const std::string name = registered();
  GError* error = nullptr;
  // The arguments are parsed against the case's own type so that wrong types can be sent; a text
  // that does not parse fails the test before any call.
  GVariant* args = g_variant_parse(G_VARIANT_TYPE(bad.signature.c_str()), bad.args.c_str(), nullptr,
                                   nullptr, &error);
  ASSERT_NE(args, nullptr) << error->message;
  BusReply reply = bus_.call(name, bad.path, bad.interface, bad.method, args);
  EXPECT_FALSE(reply);
  if (bad.error_name != "*") {
    EXPECT_EQ(reply.error_name, bad.error_name) << reply.error;
  }
  // Still there and answering, with no event from the bad call.
  EXPECT_EQ(probe_->events(), json::array());
  EXPECT_EQ(string_property(name, "Id"), "mirel-status");
  EXPECT_EQ(probe_->eval("return 1 + 1"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SniTrayBadCallers,
    ::testing::Values(
        BadCall{"ActivateWithTexts", "/StatusNotifierItem", kItem, "Activate", "(ss)", "('x', 'y')",
                "org.freedesktop.DBus.Error.InvalidArgs"},
        BadCall{"ActivateWithNothing", "/StatusNotifierItem", kItem, "Activate", "()", "()",
                "org.freedesktop.DBus.Error.InvalidArgs"},
        BadCall{"ScrollWithTheArgumentsSwapped", "/StatusNotifierItem", kItem, "Scroll", "(si)",
                "('vertical', 120)", "org.freedesktop.DBus.Error.InvalidArgs"},
        BadCall{"AnUnknownMethod", "/StatusNotifierItem", kItem, "Explode", "()", "()",
                "org.freedesktop.DBus.Error.UnknownMethod"},
        BadCall{"AnUnknownProperty", "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                "Get", "(ss)", "('org.kde.StatusNotifierItem', 'Nothing')",
                "org.freedesktop.DBus.Error.InvalidArgs"},
        BadCall{"WritingAProperty", "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Set",
                "(ssv)", "('org.kde.StatusNotifierItem', 'Title', <'Evil'>)",
                "org.freedesktop.DBus.Error.InvalidArgs"},
        BadCall{"AnotherPath", "/Elsewhere", kItem, "Activate", "(ii)", "(1, 2)",
                "org.freedesktop.DBus.Error.UnknownMethod"},
        BadCall{"AMenuEventWithTheWrongTypes", "/MenuBar", kMenu, "Event", "(ssvu)",
                "('1', 'clicked', <0>, 0)", "org.freedesktop.DBus.Error.InvalidArgs"},
        BadCall{"AMenuEventForNoEntry", "/MenuBar", kMenu, "Event", "(isvu)",
                "(9999, 'clicked', <0>, 0)", "*"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return info.param.name; });

TEST_F(SniTray, RegistersAgainWhenTheWatcherComesBack) {
  bus_.start_watcher();
  bus_.register_as_host();
  start_probe();
  create();
  const std::string name = registered();
  // With the watcher gone the probe must drop its registration, then register again under the same
  // unique name when a watcher returns.
  bus_.kill_watcher();
  EXPECT_TRUE(eventually([&] { return !report().value("registered", true); })) << report();
  bus_.start_watcher();
  EXPECT_EQ(registered(), name);
  // Still the item, never the X11 icon, all along.
  EXPECT_EQ(report().value("backend", ""), "sni");
}

/// A watcher that says a host is there, then never answers a registration, on a thread
/// of its own so that it answers while the test waits on the program.
class SilentWatcher {
 public:
  // The member list is serve, the vtable and leave's shared state; thread_, declared last, is
  // constructed after and destroyed before all of them.
  explicit SilentWatcher(GDBusConnection* bus)
      : bus_(bus), thread_([this] { serve(); }, [this] { leave(); }) {}
  SilentWatcher(const SilentWatcher&) = delete;
  SilentWatcher& operator=(const SilentWatcher&) = delete;

  /// Whether the item asked to be registered.
  bool asked() {
    // The vtable's method callback pushes to pending_ from the serving thread while the test
    // thread reads here.
    std::lock_guard lock(mutex_);
    return !pending_.empty();
  }

 private:
  // Only the registration method and the host property: enough for an item to believe a host is
  // present and ask to register.
  static constexpr const char* kXml = R"(<node>
    <interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    </interface></node>)";

  void serve() {
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The method handler keeps an extra reference to each invocation and never replies; the
    // property getter always says a host is registered; there is no setter.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          // Held, never answered, while the watcher is there.
          auto* watcher = static_cast<SilentWatcher*>(self);
          std::lock_guard lock(watcher->mutex_);
          watcher->pending_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
           gpointer) -> GVariant* { return g_variant_new_boolean(TRUE); },
        nullptr,
        {}};
    // Registered and named on the test's own connection, the same one bus_ uses.
    object_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    name_ = g_bus_own_name_on_connection(bus_, kWatcher, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                         nullptr, nullptr, nullptr);
  }

  void leave() {
    // Gone mid-registration: the name goes first, then the answers the item waited for.
    g_bus_unown_name(name_);
    g_dbus_connection_unregister_object(bus_, object_);
    // Each held invocation gets a Failed error, then loses the reference taken when it was held.
    for (GDBusMethodInvocation* invocation : pending_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "gone");
      g_object_unref(invocation);
    }
    g_dbus_node_info_unref(info_);
  }

  GDBusConnection* bus_;
  std::mutex mutex_;
  std::vector<GDBusMethodInvocation*> pending_;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  LoopThread thread_;  // last: it serves while the rest is there
};

TEST_F(SniTray, AWatcherThatNeverAnswersAndLeavesHoldsNothingUp) {
  // Waiting for the name to be owned ensures the probe finds this watcher when it starts.
  auto silent = std::make_unique<SilentWatcher>(bus_.connection());
  ASSERT_TRUE(eventually([&] { return !bus_.owner(kWatcher).empty(); }));
  start_probe();
  create();
  ASSERT_TRUE(eventually([&] { return silent->asked(); })) << report();
  // The program goes on while its registration waits.
  EXPECT_EQ(report().value("backend", ""), "sni");
  EXPECT_FALSE(report().value("registered", true));
  probe_->ask("tooltip", {{"id", "main"}, {"text", "Mirel Status \u2014 updated 09:05"}});
  EXPECT_EQ(probe_->eval("return 1 + 1"), 2);
  // Destroying the watcher releases its name and fails the waiting registration.
  silent.reset();
  // A real watcher comes: the item registers with it.
  bus_.start_watcher();
  const std::string name = registered();
  // The tooltip set while registration hung carries over to the item the real watcher gets.
  EXPECT_EQ(tooltip(name).first, "Mirel Status \u2014 updated 09:05");
}

TEST(SniTrayChoice, WithoutAWatcherTheX11IconServesUntilAPanelStarts) {
  // A desktop with an X11 tray but no watcher, so the program first chooses the "status_icon"
  // backend.
  Desktop desktop{{.tray_host = true}};
  SessionBus bus{desktop};
  ProbeSession probe{desktop, {bus.env()}};
  probe.ask("create_tray", {{"tooltip", "Mirel Status"}, {"menu", kEntries}});
  const auto icon = probe.control().settled_tray_icon();
  ASSERT_TRUE(icon) << probe.control().tray();
  EXPECT_EQ(probe.control().tray()["value"].value("backend", ""), "status_icon");
  probe.ask("set_checked", {{"id", "on_top"}, {"checked", true}});
  probe.ask("tooltip", {{"id", "main"}, {"text", "Mirel Status \u2014 updated 09:05"}});

  // A panel that hosts items starts: the icon moves there, with its state.
  bus.start_watcher();
  bus.start_host();
  // Once a watcher and host appear the program moves to "sni", keeping the tooltip and check state
  // set on the X11 icon.
  ASSERT_TRUE(eventually([&] {
    const json tray = probe.control().tray().value("value", json());
    return tray.value("backend", "") == "sni" && tray.value("registered", false);
  })) << probe.control().tray();
  const json tray = probe.control().tray()["value"];
  EXPECT_EQ(tray.value("tooltip", ""), "Mirel Status \u2014 updated 09:05");
  EXPECT_EQ(probe.ask("checked", {{"id", "on_top"}}), true);
  EXPECT_TRUE(eventually([&] { return bus.host_draws_icon(); }));
  // One item in the watcher's list: the move registered no duplicate.
  EXPECT_EQ(bus.registered_items().size(), 1U) << json(bus.registered_items());
  desktop.screenshot((artifact_dir() / "sni-after-x11.png").string());
}

}  // namespace
}  // namespace mirel::shell_testing
