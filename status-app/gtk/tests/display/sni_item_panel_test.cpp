// The StatusNotifierItem as panels that read only some of it see it: LXQt's panel draws
// an item from its icon name alone, so a build that is not installed must name an icon a
// panel can find; hosts show the tooltip's title (some nothing else); a host that reads
// the menu as soon as it hears of the item finds it; and the menu library's chatter about
// calls a host may make stays off standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

#include "mirel/shell_testing/lxqt_panel.h"
#include "mirel/shell_testing/session_bus.h"
#include "mirel/testing/file.h"
#include "probe_session.h"

namespace mirel::shell_testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

fs::path source_icon(int size) {
  const std::string side = std::to_string(size);
  return fs::path(MIREL_SOURCE_DIR) / "status-app" / "icons" / (side + "x" + side + ".png");
}

/// The probe with a tray item, on a bus whose watcher is the panel's or the test's own.
class ItemSession {
 public:
  ItemSession(Desktop& desktop, SessionBus& bus, Environment extra = {})
      : bus_(bus), probe_(desktop, with(std::move(extra), bus.env())) {
    probe_.ask("create_tray", {{"tooltip", "Mirel Status"}, {"menu", kShortTrayMenu}});
  }

  ProbeSession& probe() { return probe_; }

  /// Waits until the watcher holds the item; its unique bus name.
  std::string registered() {
    std::string name;
    EXPECT_TRUE(eventually([&] {
      const json tray = probe_.control().tray().value("value", json());
      if (!tray.is_object() || !tray.value("registered", false)) return false;
      name = tray.value("bus_name", "");
      for (const std::string& item : bus_.registered_items()) {
        if (item.find(name) == 0) return true;
      }
      return false;
    })) << probe_.control().tray();
    return name;
  }

  std::string text(const std::string& name, const std::string& property) {
    Variant value = bus_.property(name, "/StatusNotifierItem", kItem, property);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return "?";
    return g_variant_get_string(value.get(), nullptr);
  }

  /// The tooltip's icon name, title and description.
  std::vector<std::string> tooltip(const std::string& name) { return bus_.item_tooltip(name); }

 private:
  static Environment with(Environment extra, std::string entry) {
    extra.push_back(std::move(entry));
    return extra;
  }

  SessionBus& bus_;
  ProbeSession probe_;
};

TEST(SniItemInLxqtPanel, AnUninstalledBuildIsDrawnFromItsIconName) {
  Desktop desktop;
  SessionBus bus{desktop};
  LxqtPanel panel{desktop, bus};
  ItemSession item{desktop, bus};
  const std::string name = item.registered();
  EXPECT_EQ(item.text(name, "IconName"), "mirel-status");
  EXPECT_TRUE(eventually([&] { return panel.draws_icon(); }))
      << "see " << desktop.log("lxqt-panel");
  desktop.screenshot((artifact_dir() / "sni-lxqt-panel.png").string());
  // Nothing was put among the user's own icons.
  EXPECT_FALSE(fs::exists(desktop.home() / ".local" / "share" / "icons"));
  EXPECT_FALSE(fs::exists(desktop.home() / ".icons"));
}

/// A bus whose watcher has the test itself as its host, for what needs no drawing.
class HostedItem : public ::testing::Test {
 protected:
  HostedItem() {
    bus_.start_watcher();
    bus_.register_as_host();
  }

  Desktop desktop_;
  SessionBus bus_{desktop_};
};

/// How the desktop is prepared before the program starts, and what the item then names.
struct IconCase {
  std::string name;
  enum class Desktop {
    Bare,
    IconInstalled,
    RuntimeFolderBlocked,
    RuntimeFolderNotUtf8,
    CacheFolderNotUtf8WithoutRuntimeFolder
  } desktop;
  std::string icon_name;
  bool own_theme;  // IconThemePath names the program's folder below the runtime folder
};

void PrintTo(const IconCase& c, std::ostream* out) { *out << c.name; }

class SniItemIcon : public HostedItem, public ::testing::WithParamInterface<IconCase> {};

TEST_P(SniItemIcon, NamesAnIconThePanelCanFind) {
  const IconCase& c = GetParam();
  const fs::path folder = desktop_.runtime_dir() / "mirel-status" / "icons";
  const fs::path user_icons = desktop_.home() / ".local" / "share" / "icons";
  if (c.desktop == IconCase::Desktop::IconInstalled) {
    fs::create_directories(user_icons / "hicolor" / "48x48" / "apps");
    fs::copy_file(source_icon(48), user_icons / "hicolor" / "48x48" / "apps" / "mirel-status.png");
  }
  if (c.desktop == IconCase::Desktop::RuntimeFolderBlocked) {
    mirel::testing::write_file(desktop_.runtime_dir() / "mirel-status", "not a folder");
  }
  // A folder whose name is not UTF-8, which no D-Bus string can carry. The web process
  // runs outside WebKit's sandbox here, as it must in containers.
  const fs::path odd_folder = desktop_.home() / "run-\xff\xfe";
  Environment odd_environment;
  if (c.desktop == IconCase::Desktop::RuntimeFolderNotUtf8 ||
      c.desktop == IconCase::Desktop::CacheFolderNotUtf8WithoutRuntimeFolder) {
    fs::create_directories(odd_folder);
    ::chmod(odd_folder.c_str(), 0700);
    odd_environment.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    if (c.desktop == IconCase::Desktop::RuntimeFolderNotUtf8) {
      odd_environment.push_back("XDG_RUNTIME_DIR=" + odd_folder.string());
    } else {
      odd_environment.push_back("XDG_RUNTIME_DIR=");
      odd_environment.push_back("XDG_CACHE_HOME=" + odd_folder.string());
    }
  }
  ItemSession item{desktop_, bus_, odd_environment};
  const std::string name = item.registered();

  // Read as a panel reads the item: every property at once, then each one.
  EXPECT_TRUE(bus_.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                        g_variant_new("(s)", kItem)))
      << "see " << desktop_.log("probe");
  EXPECT_EQ(item.text(name, "IconName"), c.icon_name);
  EXPECT_EQ(item.text(name, "IconThemePath"), c.own_theme ? folder.string() : "");
  EXPECT_EQ(item.tooltip(name).at(0), c.icon_name);
  // The pictures are there for hosts that draw them, whatever the name.
  Variant pixmaps = bus_.property(name, "/StatusNotifierItem", kItem, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  EXPECT_EQ(g_variant_n_children(pixmaps.get()), 6U);

  if (c.own_theme) {
    // The built-in icon as it ships, in hicolor's size folders and loose at the top.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      const std::string side = std::to_string(size);
      const fs::path written =
          folder / "hicolor" / (side + "x" + side) / "apps" / "mirel-status.png";
      ASSERT_TRUE(fs::exists(written)) << written;
      EXPECT_EQ(mirel::testing::read_file(written), mirel::testing::read_file(source_icon(size)))
          << written;
    }
    EXPECT_EQ(mirel::testing::read_file(folder / "mirel-status.png"),
              mirel::testing::read_file(source_icon(64)));
  } else {
    EXPECT_FALSE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(odd_folder / "mirel-status"));
  }
  if (c.desktop != IconCase::Desktop::IconInstalled) {
    EXPECT_FALSE(fs::exists(user_icons));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SniItemIcon,
    ::testing::Values(
        IconCase{"NotInstalled", IconCase::Desktop::Bare, "mirel-status", true},
        IconCase{"InstalledInTheIconTheme", IconCase::Desktop::IconInstalled, "mirel-status",
                 false},
        // Nothing to name: hosts draw the pictures.
        IconCase{"NowhereToWrite", IconCase::Desktop::RuntimeFolderBlocked, "", false},
        IconCase{"RuntimeFolderNotUtf8", IconCase::Desktop::RuntimeFolderNotUtf8, "", false},
        IconCase{"CacheFolderNotUtf8WithoutRuntimeFolder",
                 IconCase::Desktop::CacheFolderNotUtf8WithoutRuntimeFolder, "", false}),
    [](const ::testing::TestParamInfo<IconCase>& info) { return info.param.name; });

using SniItemIconFolder = HostedItem;

TEST_F(SniItemIconFolder, IsWrittenOnceAndLeftAlone) {
  const fs::path loose = desktop_.runtime_dir() / "mirel-status" / "icons" / "mirel-status.png";
  struct stat first {};
  {
    ItemSession item{desktop_, bus_};
    (void)item.registered();
    ASSERT_EQ(::stat(loose.c_str(), &first), 0);
  }
  // A second run finds the icons as it would write them and keeps the very same files,
  // so a panel reading one never sees it replaced.
  ItemSession item{desktop_, bus_};
  (void)item.registered();
  struct stat second {};
  ASSERT_EQ(::stat(loose.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
}

using SniItemTooltip = HostedItem;

TEST_F(SniItemTooltip, TheTitleIsTheWholeTextAndTheTitlePropertyStays) {
  ItemSession item{desktop_, bus_};
  const std::string name = item.registered();
  const std::string text = "Mirel Status \u2014 updated 09:05";
  item.probe().ask("tooltip", {{"id", "main"}, {"text", text}});
  EXPECT_TRUE(eventually([&] { return item.tooltip(name).at(1) == text; }))
      << json(item.tooltip(name));
  EXPECT_EQ(item.tooltip(name).at(2), "");
  EXPECT_EQ(item.text(name, "Title"), "Mirel Status");
}

using SniItemMenu = HostedItem;

TEST_F(SniItemMenu, IsOnTheBusBeforeTheWatcherHearsOfTheItem) {
  // The menu library's own lookup of the bus is held back (a machine too busy to run it
  // for a while) until the probe gets SIGUSR1: until then the menu is not on the bus.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  ItemSession item{desktop_,
                   bus_,
                   {std::string("LD_PRELOAD=") + MIREL_HELD_MENU_BUS,
                    // The preloaded library comes before the sanitizer's runtime.
                    "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
                        ":verify_asan_link_order=0"}};
  const std::string watcher = bus_.owner(kWatcher);
  json tray;
  ASSERT_TRUE(eventually([&] {
    tray = item.probe().control().tray().value("value", json());
    return tray.is_object() && tray.value("watcher", "") == watcher;
  })) << tray;
  // The program knows the watcher, and does not announce an item without its menu.
  EXPECT_FALSE(tray.value("menu_on_bus", true)) << tray;
  EXPECT_FALSE(tray.value("registered", true)) << tray;
  const std::string name = tray.value("bus_name", "");
  for (const std::string& held : bus_.registered_items()) EXPECT_NE(held.find(name), 0U) << held;

  ::kill(item.probe().process().pid(), SIGUSR1);
  ASSERT_EQ(item.registered(), name);
  // As soon as the watcher holds the item, its menu answers.
  const gchar* no_properties[] = {nullptr};
  BusReply layout = bus_.call(name, "/MenuBar", kMenu, "GetLayout",
                              g_variant_new("(ii^as)", 0, -1, no_properties));
  EXPECT_TRUE(layout) << layout.error;
}

using SniItemMenuCalls = HostedItem;

TEST_F(SniItemMenuCalls, LeaveStandardErrorEmpty) {
  ItemSession item{desktop_, bus_};
  const std::string name = item.registered();
  // Every entry's id, the root's (0) first.
  std::vector<int> ids{0};
  const json tray = item.probe().control().tray();
  for (const json& entry : tray["value"]["menu"]) {
    if (entry.is_object()) ids.push_back(entry.value("dbusmenu_id", -1));
  }
  ASSERT_EQ(ids.size(), 4U);
  // Whatever the probe wrote while it started (its log holds both of its outputs).
  const std::string before = mirel::testing::read_file(desktop_.log("probe"));

  // What panels ask when they open the menu, some of it about entries without a submenu.
  GVariantBuilder opened;
  g_variant_builder_init(&opened, G_VARIANT_TYPE("a(isvu)"));
  for (int id : ids) {
    g_variant_builder_add(&opened, "(isvu)", id, "opened", g_variant_new_int32(0), 0U);
    BusReply shown = bus_.call(name, "/MenuBar", kMenu, "AboutToShow", g_variant_new("(i)", id));
    EXPECT_TRUE(shown) << "AboutToShow " << id << ": " << shown.error;
    for (const char* event : {"opened", "closed", "hovered"}) {
      // Answered or refused, as the library decides; only its words on stderr matter here.
      (void)bus_.call(name, "/MenuBar", kMenu, "Event",
                      g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0U));
    }
  }
  EXPECT_TRUE(
      bus_.call(name, "/MenuBar", kMenu, "AboutToShowGroup",
                g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(),
                                                                 ids.size(), sizeof(int)))));
  (void)bus_.call(name, "/MenuBar", kMenu, "EventGroup",
                  g_variant_new("(@a(isvu))", g_variant_builder_end(&opened)));
  // A call the probe answers after those: everything they made it write is written.
  EXPECT_EQ(item.probe().eval("return 1 + 1"), 2);
  const std::string after = mirel::testing::read_file(desktop_.log("probe"));
  EXPECT_EQ(after.substr(std::min(before.size(), after.size())), "");
}

}  // namespace
}  // namespace mirel::shell_testing
