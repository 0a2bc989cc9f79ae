#pragma once
// A user at the program's tray icon in the X11 system tray (trayer): clicking the icon,
// opening its menu and choosing an entry from the keyboard.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "app_session.h"

namespace mirel::app::e2e {

class TrayUser {
 public:
  explicit TrayUser(AppSession& app) : app_(app) {}

  /// The middle of the tray icon, once the host shows it in its place.
  std::pair<int, int> icon() {
    const auto icon = app_.control().settled_tray_icon();
    EXPECT_TRUE(icon) << app_.tray();
    return icon.value_or(std::pair{0, 0});
  }

  void click_icon(int button) {
    const auto [x, y] = icon();
    app_.x({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
            std::to_string(button)});
  }

  /// Whether one of the program's windows on the screen is of the window type `type`
  /// (GTK marks its menus and tooltips so).
  bool window_of_type(const std::string& type) {
    std::istringstream ids(
        app_.x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_.pid())}));
    for (std::string id; std::getline(ids, id);) {
      if (app_.x({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).find(type) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  /// Opens the tray menu with the right button and waits until it is on the screen.
  void open_menu() {
    click_icon(3);
    ASSERT_TRUE(eventually([&] { return window_of_type("_NET_WM_WINDOW_TYPE_POPUP_MENU"); }))
        << "the tray menu did not open";
  }

  /// Chooses the menu entry `downs` steps down from the top (separators are skipped).
  void choose(int downs) {
    open_menu();
    app_.choose_in_open_menu(downs);
  }

 private:
  AppSession& app_;
};

}  // namespace mirel::app::e2e
