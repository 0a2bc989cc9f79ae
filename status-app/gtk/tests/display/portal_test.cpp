// The desktop portal on a session bus of the test's own: the global shortcut through
// GlobalShortcuts in a Wayland session, the X11 grab when that cannot be had, and the
// page's dark scheme from the settings portal.
#include <gtest/gtest.h>

#include <algorithm>

#include "mirel/shell_testing/fake_portal.h"
#include "mirel/shell_testing/session_bus.h"
#include "mirel/shell_testing/x11_keys.h"
#include "probe_session.h"

// After the test headers: Xlib's macros (None, Bool) would break them.
#include <X11/keysym.h>

namespace mirel::shell_testing {
namespace {

const json kCtrlShiftG = {{"ctrl", true}, {"shift", true}, {"key", "G"}};
const json kCtrlShiftK = {{"ctrl", true}, {"shift", true}, {"key", "K"}};
const std::string kWayland = "XDG_SESSION_TYPE=wayland";

bool another_client_grabs_ctrl_shift_g(Desktop& desktop) {
  return another_client_grabs_ctrl_shift(desktop, XK_g);
}

json shortcut_events(ProbeSession& probe) {
  json found = json::array();
  for (const json& event : probe.seen) {
    if (event.value("type", "") == "shortcut") found.push_back(event.value("state", ""));
  }
  return found;
}

// The portal binds what BindShortcuts names ("accept"), or, as KDE Plasma 5.27's does,
// only what CreateSession named ("create-only"): the shortcut goes with both calls.
class PortalShortcut : public ::testing::TestWithParam<const char*> {};

TEST_P(PortalShortcut, BindsThroughThePortalInAWaylandSession) {
  Desktop desktop;
  SessionBus bus(desktop);
  FakePortal portal(desktop, bus, {"--shortcuts", GetParam()});
  ProbeSession probe(desktop, {bus.env(), kWayland});
  probe.ask("shortcut", kCtrlShiftG);
  const auto bound = portal.calls("BindShortcuts");
  ASSERT_EQ(bound.size(), 1u) << portal.log().dump();
  ASSERT_EQ(portal.calls("CreateSession").size(), 1u);
  const json created = portal.calls("CreateSession")[0];
  const std::string session = created.value("session", "");
  EXPECT_EQ(bound[0].value("session", ""), session);
  const json toggle_window = json::parse(R"([{"id": "toggle_window",
      "description": "Show or hide Mirel Status", "preferred_trigger": "CTRL+SHIFT+g"}])");
  EXPECT_EQ(created["shortcuts"], toggle_window);
  EXPECT_EQ(bound[0]["shortcuts"], toggle_window);

  // A press the portal reports reaches the handler, and so does the release; a shortcut of
  // another id is not this program's. (Signals arrive in order: once the second press is
  // seen, the other id's would have been too.)
  portal.press("some_other_id");
  portal.press("toggle_window");
  ASSERT_TRUE(probe.wait_for_event({{"type", "shortcut"}, {"state", "Released"}}));
  EXPECT_EQ(shortcut_events(probe), json({"Pressed", "Released"}));

  // The keys are the portal's, not an X11 grab of this program: another client takes them.
  EXPECT_TRUE(another_client_grabs_ctrl_shift_g(desktop));

  // A new shortcut (a configuration reload) ends the old session and binds in a new one,
  // under the program's one session token (so at the same path); letting go of every
  // shortcut ends that one too.
  probe.ask("unregister_shortcuts");
  probe.ask("shortcut", kCtrlShiftK);
  ASSERT_TRUE(eventually([&] { return portal.calls("Close").size() == 1; })) << portal.log().dump();
  EXPECT_EQ(portal.calls("Close")[0].value("session", ""), session);
  ASSERT_EQ(portal.calls("BindShortcuts").size(), 2u);
  const json rebound = portal.calls("BindShortcuts")[1];
  EXPECT_EQ(rebound.value("session", ""), session);
  EXPECT_FALSE(portal.calls("CreateSession")[1].value("refused", false));
  EXPECT_EQ(rebound["shortcuts"][0].value("preferred_trigger", ""), "CTRL+SHIFT+k");
  probe.seen = json::array();
  portal.press("toggle_window");
  ASSERT_TRUE(probe.wait_for_event({{"type", "shortcut"}, {"state", "Released"}}));
  EXPECT_EQ(shortcut_events(probe), json({"Pressed", "Released"}));

  probe.ask("unregister_shortcuts");
  EXPECT_TRUE(eventually([&] { return portal.calls("Close").size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Portals, PortalShortcut, ::testing::Values("accept", "create-only"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A desktop that keeps the keys it bound first under the program's session token (KDE
// Plasma's portal does, for good): a later bind of other keys is bound all the same, to the
// kept keys, and says which they are.
TEST(PortalKeptKeys, AreBoundAndNamed) {
  Desktop desktop;
  SessionBus bus(desktop);
  FakePortal portal(desktop, bus, {"--shortcuts", "create-only", "--keep-keys", "yes"});
  ProbeSession probe(desktop, {bus.env(), kWayland});
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("desktop_keys", "?"), "");
  probe.ask("unregister_shortcuts");
  const json rebound = probe.shell("shortcut", kCtrlShiftK);
  EXPECT_EQ(rebound.value("ok", false), true) << rebound;
  EXPECT_EQ(rebound.value("desktop_keys", ""), "CTRL+SHIFT+g");
  EXPECT_EQ(portal.open_sessions().size(), 1u) << portal.log().dump();
  portal.press("toggle_window");
  ASSERT_TRUE(probe.wait_for_event({{"type", "shortcut"}, {"state", "Released"}}));
  EXPECT_EQ(shortcut_events(probe), json({"Pressed", "Released"}));
}

// A test desktop's session bus and fake portal, either of which a case may go without,
// and the environment that leads the shell to them.
struct PortalSetup {
  PortalSetup(Desktop& desktop, bool with_bus, const char* shortcuts) {
    if (!with_bus) return;
    bus.emplace(desktop);
    env.push_back(bus->env());
    if (shortcuts != nullptr) {
      portal.emplace(desktop, *bus, std::vector<std::string>{"--shortcuts", shortcuts});
    }
  }
  std::optional<SessionBus> bus;
  std::optional<FakePortal> portal;  // after bus, which it needs
  Environment env;
};

// Where the portal cannot give the shortcut, the X11 grab does; when that fails too, the
// error names both reasons. A user who declined the desktop's dialog gets no grab of the
// same keys either.
struct Fallback {
  const char* name;
  bool bus;
  const char* portal;  // the fake portal's --shortcuts, or null for none on the bus
  bool wayland;
  const char* held_error;  // the error while another client holds Ctrl+Shift+G
  bool grabs = true;       // whether the X11 grab stands in
};

void PrintTo(const Fallback& c, std::ostream* out) { *out << c.name; }

class PortalFallback : public ::testing::TestWithParam<Fallback> {};

TEST_P(PortalFallback, TakesTheX11GrabAndNamesEveryReason) {
  const Fallback& c = GetParam();
  Desktop desktop;
  PortalSetup setup(desktop, c.bus, c.portal);
  auto& portal = setup.portal;
  if (c.wayland) setup.env.push_back(kWayland);
  ASSERT_TRUE(another_client_grabs_ctrl_shift_g(desktop));
  ProbeSession probe(desktop, setup.env);
  EXPECT_EQ(probe.shell("shortcut", kCtrlShiftG).value("error", ""), c.held_error);

  const json free_keys = probe.shell("shortcut", kCtrlShiftK);
  if (c.grabs) {
    EXPECT_EQ(free_keys.value("ok", false), true) << free_keys;
    desktop.run({"xdotool", "key", "ctrl+shift+k"});
    EXPECT_TRUE(probe.wait_for_event({{"type", "shortcut"}, {"state", "Pressed"}}));
  } else {
    EXPECT_EQ(free_keys.value("declined", false), true) << free_keys;
    EXPECT_TRUE(another_client_grabs_ctrl_shift(desktop, XK_k)) << "the declined keys are grabbed";
  }
  if (portal && !c.wayland) {
    EXPECT_EQ(portal->log(), json::array()) << "an X11 session never asks the portal";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, PortalFallback,
    ::testing::Values(
        Fallback{"portal_refuses", true, "refuse", true,
                 "the desktop portal did not bind the shortcut (response 2); <Ctrl><Shift>g is "
                 "held by another program"},
        Fallback{"portal_declined_by_the_user", true, "decline", true,
                 "the user declined to bind the shortcut", false},
        Fallback{"portal_answers_without_the_shortcut", true, "unlisted", true,
                 "the desktop portal answered without binding the shortcut; <Ctrl><Shift>g is "
                 "held by another program"},
        Fallback{"portal_never_answers", true, "silent", true,
                 "the desktop portal did not answer in time; <Ctrl><Shift>g is held by another "
                 "program"},
        Fallback{"portal_without_global_shortcuts", true, nullptr, true,
                 "the desktop has no portal; <Ctrl><Shift>g is held by another program"},
        Fallback{"no_session_bus", false, nullptr, true,
                 "there is no session bus to reach the desktop portal; <Ctrl><Shift>g is held by "
                 "another program"},
        Fallback{"x11_session", true, "accept", false,
                 "<Ctrl><Shift>g is held by another program"}),
    [](const ::testing::TestParamInfo<Fallback>& info) { return info.param.name; });

// The page's colours: the root's background triple of the light or the dark set.
constexpr const char* kLight = "246 248 251";
constexpr const char* kDark = "11 18 32";

std::string page_background(ProbeSession& probe) {
  return probe
      .eval("return getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()")
      .get<std::string>();
}

// Portals before version 2 of the settings interface have Read alone.
class ColorScheme : public ::testing::TestWithParam<const char*> {};

TEST_P(ColorScheme, FollowsTheSettingsPortalAtStartAndWhileRunning) {
  Desktop desktop;
  SessionBus bus(desktop);
  FakePortal portal(desktop, bus, {"--color-scheme", "1", "--settings-api", GetParam()});
  ProbeSession probe(desktop, {bus.env()});
  EXPECT_TRUE(eventually([&] { return page_background(probe) == kDark; }));
  EXPECT_EQ(portal.log().back().value("call", ""),
            std::string(GetParam()) == "old" ? "Read" : "ReadOne");
  EXPECT_EQ(probe.eval("return matchMedia('(prefers-color-scheme: dark)').matches"), true);
  probe.ask("show");
  EXPECT_TRUE(eventually([&] { return probe.window().value("visible", false); }));
  probe.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  desktop.screenshot((artifact_dir() / "portal-dark.png").string());

  portal.set_color_scheme(2);
  EXPECT_TRUE(eventually([&] { return page_background(probe) == kLight; }));
  portal.set_color_scheme(1);
  EXPECT_TRUE(eventually([&] { return page_background(probe) == kDark; }));
  // No preference: the GTK theme's own choice again, light here.
  portal.set_color_scheme(0);
  EXPECT_TRUE(eventually([&] { return page_background(probe) == kLight; }));
  probe.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  desktop.screenshot((artifact_dir() / "portal-light.png").string());
}

INSTANTIATE_TEST_SUITE_P(SettingsApi, ColorScheme, ::testing::Values("new", "old"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Without a settings portal the GTK theme decides, as it always did.
struct WithoutPortal {
  const char* name;
  bool bus;
  const char* theme;  // GTK_THEME, or null
  const char* background;
};

void PrintTo(const WithoutPortal& c, std::ostream* out) { *out << c.name; }

class ColorSchemeWithoutPortal : public ::testing::TestWithParam<WithoutPortal> {};

TEST_P(ColorSchemeWithoutPortal, TheGtkThemeDecides) {
  const WithoutPortal& c = GetParam();
  Desktop desktop;
  // A portal without the settings interface.
  PortalSetup setup(desktop, c.bus, "accept");
  auto& portal = setup.portal;
  if (c.theme != nullptr) setup.env.push_back(std::string("GTK_THEME=") + c.theme);
  ProbeSession probe(desktop, setup.env);
  // A portal's answer would come within the page's load; asked once more after a round
  // trip through the portal's bus, the page still shows the theme's scheme.
  if (portal) (void)portal->log();
  EXPECT_EQ(page_background(probe), c.background);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ColorSchemeWithoutPortal,
    ::testing::Values(WithoutPortal{"no_bus_light_theme", false, nullptr, kLight},
                      WithoutPortal{"no_bus_dark_theme", false, "Adwaita:dark", kDark},
                      WithoutPortal{"portal_without_settings_dark_theme", true, "Adwaita:dark",
                                    kDark},
                      WithoutPortal{"portal_without_settings_light_theme", true, nullptr, kLight}),
    [](const ::testing::TestParamInfo<WithoutPortal>& info) { return info.param.name; });

}  // namespace
}  // namespace mirel::shell_testing
