#pragma once
// LXQt's panel (lxqt-panel) on a test desktop and session bus, with only its
// statusnotifier plugin: a panel that serves the StatusNotifierWatcher itself, hosts the
// items and draws each from its icon name, never from the pictures an item sends.
#include <optional>
#include <stdexcept>
#include <vector>

#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/process.h"
#include "mirel/shell_testing/session_bus.h"
#include "mirel/testing/file.h"

namespace mirel::shell_testing {

class LxqtPanel {
  static constexpr int kBarHeight = 32;

 public:
  /// Starts the panel along the bottom of the screen and waits until its watcher knows
  /// its host.
  LxqtPanel(const Desktop& desktop, SessionBus& bus) : desktop_(desktop), bus_(bus) {
    mirel::testing::write_file(desktop.home() / ".config" / "lxqt" / "panel.conf",
                               "[General]\n__userfile__=true\n\n"
                               "[panel1]\nplugins=statusnotifier\nposition=Bottom\npanelSize=" +
                                   std::to_string(kBarHeight) +
                                   "\niconSize=24\ndesktop=0\n\n"
                                   "[statusnotifier]\nalignment=Right\ntype=statusnotifier\n");
    process_ =
        Process::start({"lxqt-panel"}, desktop.environment({bus.env()}), desktop.log("lxqt-panel"));
    if (!eventually([&] { return bus.watcher_property("IsStatusNotifierHostRegistered"); })) {
      throw std::runtime_error("lxqt-panel did not host items; see " + desktop.log("lxqt-panel"));
    }
  }

  /// Closes the panel and waits until its watcher has left the bus.
  void stop() {
    process_.stop();
    if (!eventually([&] { return !bus_.has_owner(kWatcher); })) {
      throw std::runtime_error("lxqt-panel's watcher outlived it");
    }
  }

  /// The panel on the screen: x, y, width, height; nothing while it shows none.
  [[nodiscard]] std::optional<std::vector<int>> bar() const {
    for (const std::vector<int>& window : desktop_.windows_of(process_.pid())) {
      if (window[2] > 100 && window[3] <= kBarHeight) return window;
    }
    return std::nullopt;
  }

  /// Whether the panel shows a menu: a window of its own taller than the bar.
  [[nodiscard]] bool shows_menu() const {
    for (const std::vector<int>& window : desktop_.windows_of(process_.pid())) {
      if (window[3] > kBarHeight) return true;
    }
    return false;
  }

  /// Whether the panel shows a window besides its bar: an item's tooltip or menu.
  [[nodiscard]] bool shows_popup() const {
    const auto area = bar();
    for (const std::vector<int>& window : desktop_.windows_of(process_.pid())) {
      if (window != area) return true;
    }
    return false;
  }

  /// Whether the panel shows the program's icon, read back from the screen.
  [[nodiscard]] bool draws_icon() const {
    const auto area = bar();
    return area && desktop_.shows_app_icon(*area);
  }

 private:
  const Desktop& desktop_;
  SessionBus& bus_;
  Process process_;
};

}  // namespace mirel::shell_testing
