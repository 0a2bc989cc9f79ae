#pragma once
// The global shortcut's key grab takes GTK's accelerator text ("<Ctrl><Shift>g"); the
// desktop portal takes a trigger in the shortcuts form of freedesktop.org ("CTRL+SHIFT+g").
#include <string>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

/// The accelerator text of `shortcut`, or why it cannot be grabbed (no key, a key name
/// that no key symbol carries).
[[nodiscard]] Result<std::string, std::string> accelerator_text(const Shortcut& shortcut);

/// The portal's preferred trigger for `shortcut`: modifiers CTRL, SHIFT, ALT and LOGO, then
/// the key symbol's name, joined by "+"; refused as accelerator_text refuses.
[[nodiscard]] Result<std::string, std::string> portal_trigger(const Shortcut& shortcut);

}  // namespace mirel::app::gtk
