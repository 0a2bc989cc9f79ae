#pragma once
// The global shortcut's key grab takes GTK's accelerator text ("<Ctrl><Shift>g").
#include <string>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

/// The accelerator text of `shortcut`, or why it cannot be grabbed (no key, a key name
/// that no key symbol carries).
[[nodiscard]] Result<std::string, std::string> accelerator_text(const Shortcut& shortcut);

}  // namespace mirel::app::gtk
