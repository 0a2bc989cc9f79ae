#include "tray/tray_icon_theme.h"

#include <gtk/gtk.h>

#include <string_view>

#include "app_icon.h"
#include "built_in_files.h"
#include "mirel/store.h"

namespace mirel::app::gtk {
namespace {

// The size of the copy at the top of the folder, for hosts that look there only.
constexpr int kLooseSize = 64;

/// Puts `bytes` at `path` unless it holds them already, so that a host reading the
/// icon never sees it change under it.
bool put(const std::filesystem::path& path, std::string_view bytes) {
  // A file larger than `bytes` cannot hold them, so the read needs no more.
  if (auto current = read_whole_file(path, bytes.size()); current && *current == bytes) return true;
  return static_cast<bool>(write_atomic(path, bytes));
}

/// Writes the icon theme below `folder`: hicolor's size folders, which GTK and Qt look
/// through, and one loose picture at the top, which some hosts take directly.
bool write_theme(const std::filesystem::path& folder) {
  const std::string file = std::string(kTrayIconName) + ".png";
  bool loose = false;
  for (int size : kAppIconSizes) {
    const std::string side = std::to_string(size);
    auto png = built_in_file("icons/" + side + "x" + side + ".png");
    if (!png) continue;
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(png->get(), &length));
    const std::string_view bytes(data, length);
    if (!put(folder / "hicolor" / (side + "x" + side) / "apps" / file, bytes)) return false;
    if (size == kLooseSize) loose = put(folder / file, bytes);
  }
  return loose;
}

}  // namespace

TrayIconLookup tray_icon_lookup(bool installed,
                                const std::optional<std::filesystem::path>& runtime_dir) {
  if (installed) return {kTrayIconName, ""};
  if (runtime_dir && runtime_dir->is_absolute()) {
    const std::filesystem::path folder = *runtime_dir / "mirel-status" / "icons";
    // The folder goes to the panel as a D-Bus string, which must be UTF-8: one that no
    // string can name is not written, and the panel draws the pictures instead.
    const std::string text = folder.string();
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) &&
        write_theme(folder)) {
      return {kTrayIconName, text};
    }
  }
  return {};
}

TrayIconLookup desktop_tray_icon_lookup() {
  const bool installed = gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kTrayIconName);
  const char* runtime = g_get_user_runtime_dir();
  std::optional<std::filesystem::path> folder;
  if (runtime != nullptr && *runtime != '\0') folder = std::filesystem::path(runtime);
  return tray_icon_lookup(installed, folder);
}

}  // namespace mirel::app::gtk
