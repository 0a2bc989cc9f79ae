#include "shortcut/key_grab_shortcuts.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "shortcut/accelerator.h"

namespace mirel::app::gtk {
namespace {

using Handler = std::function<void(ShortcutState)>;

void on_key(const char*, void* data) { (*static_cast<Handler*>(data))(ShortcutState::Pressed); }

void delete_handler(gpointer data) { delete static_cast<Handler*>(data); }

bool key_on_keyboard(const std::string& accelerator) {
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  const bool found =
      keyval != 0 &&
      gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                        keyval, &keys, &count) &&
      count > 0;
  g_free(keys);
  return found;
}

// keybinder warns on standard error when a key is held by another program ("Binding '...'
// failed!"); the program says so itself, in its own one line. Only that warning is
// dropped, and only while a grab is made.
class GrabWarningMuted {
 public:
  GrabWarningMuted()
      : handler_(
            g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &GrabWarningMuted::filter, nullptr)) {}
  GrabWarningMuted(const GrabWarningMuted&) = delete;
  GrabWarningMuted& operator=(const GrabWarningMuted&) = delete;
  ~GrabWarningMuted() { g_log_remove_handler(nullptr, handler_); }

 private:
  static void filter(const char* domain, GLogLevelFlags level, const char* message, gpointer) {
    if (message != nullptr && g_str_has_prefix(message, "Binding '") &&
        g_str_has_suffix(message, "' failed!")) {
      return;
    }
    g_log_default_handler(domain, level, message, nullptr);
  }

  guint handler_;
};

}  // namespace

ShellResult KeyGrabShortcuts::grab(const Shortcut& shortcut, Handler handler) {
  auto accelerator = accelerator_text(shortcut);
  if (!accelerator) return fail(accelerator.error());
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return fail(std::string("global shortcuts need an X11 desktop"));
  }
  // keybinder keeps one process-wide table; it is set up once, after GTK.
  static std::once_flag initialised;
  // Raw accelerators: Ctrl+Shift+G is the G key with both modifiers, not Ctrl with the
  // shifted symbol "G" (which would never match a grab made with Shift).
  std::call_once(initialised, [] {
    keybinder_init();
    keybinder_set_use_cooked_accelerators(FALSE);
  });
  if (std::find(grabbed_.begin(), grabbed_.end(), *accelerator) != grabbed_.end()) {
    return fail(*accelerator + " is registered already");
  }
  if (!key_on_keyboard(*accelerator)) {
    return fail("no key of this keyboard gives " + shortcut.key);
  }
  // keybinder owns the handler once the grab succeeds (and frees it at unbinding); a
  // failed grab leaves it with us.
  auto owned = std::make_unique<Handler>(std::move(handler));
  const GrabWarningMuted muted;
  if (!keybinder_bind_full(accelerator->c_str(), &on_key, owned.get(), &delete_handler)) {
    return fail(*accelerator + " is held by another program");
  }
  (void)owned.release();
  grabbed_.push_back(*accelerator);
  return {};
}

void KeyGrabShortcuts::release_all() {
  for (const std::string& accelerator : grabbed_) keybinder_unbind(accelerator.c_str(), &on_key);
  grabbed_.clear();
}

}  // namespace mirel::app::gtk
