#pragma once
// The tray icon with its menu, whichever way the desktop shows it: the StatusNotifierItem
// (sni_item.h) or the X11 system tray's status icon (status_icon_tray.h); which one is
// shown is decided in desktop_tray.h.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

struct TrayCallbacks {
  std::function<void(const TrayEvent&)> pointer;
  std::function<void(std::string_view menu_id)> menu;
};

/// A tray icon with its menu, whichever way the desktop shows it. Loop thread only.
class Tray {
 public:
  virtual ~Tray() = default;

  [[nodiscard]] virtual const std::string& id() const = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  virtual ShellResult set_checked(std::string_view item_id, bool checked) = 0;
  [[nodiscard]] virtual ShellValue<bool> checked(std::string_view item_id) const = 0;
  /// What the tray host is given, as the test control socket reports it; "backend" names
  /// the kind of icon.
  [[nodiscard]] virtual nlohmann::json report() const = 0;
};

}  // namespace mirel::app::gtk
