#pragma once
// How a StatusNotifierItem host finds the tray icon by name. Some panels (LXQt's among
// them) draw an item only from its icon name and never from the pictures it sends, so a
// build that is not installed lays its built-in icon out as a small icon theme of its own
// in the runtime folder and names that folder to the host.
#include <filesystem>
#include <optional>
#include <string>

namespace mirel::app::gtk {

/// The name of the application's icon in an icon theme, as installed and in the folder
/// below.
inline constexpr const char* kTrayIconName = "mirel-status";

/// What the item tells a host: the icon's name and the folder to look in besides the
/// icon theme ("" for the theme alone). An empty name leaves the host to the pictures.
struct TrayIconLookup {
  std::string name;
  std::string theme_path;
};

/// The lookup for a desktop whose current icon theme `installed` says whether it holds
/// the icon: the theme when it does; else the built-in icon written (once, atomically)
/// below `runtime_dir`; else, when that cannot be written or its path is not UTF-8, no
/// name at all.
[[nodiscard]] TrayIconLookup tray_icon_lookup(
    bool installed, const std::optional<std::filesystem::path>& runtime_dir);

/// The same for this desktop: GTK's current icon theme and the user's runtime folder
/// (the cache folder where there is none). Loop thread only.
[[nodiscard]] TrayIconLookup desktop_tray_icon_lookup();

}  // namespace mirel::app::gtk
