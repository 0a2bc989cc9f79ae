#pragma once
// The global shortcut's key grab takes GTK's accelerator text ("<Ctrl><Shift>g"); the
// desktop portal takes a trigger in the shortcuts form of freedesktop.org ("CTRL+SHIFT+g").
#include <string>
#include <string_view>

#include "mirel/app/shell.h"

namespace mirel::app::gtk {

/// The accelerator text of `shortcut`, or why it cannot be grabbed (no key, a key name
/// that no key symbol carries).
[[nodiscard]] Result<std::string, std::string> accelerator_text(const Shortcut& shortcut);

/// The portal's preferred trigger for `shortcut`: modifiers CTRL, SHIFT, ALT and LOGO, then
/// the key symbol's name, joined by "+"; refused as accelerator_text refuses.
[[nodiscard]] Result<std::string, std::string> portal_trigger(const Shortcut& shortcut);

/// What a desktop's description of the keys it bound (as "Ctrl+Shift+G", several separated
/// by ", ") says of `asked`: the keys asked for when one of them is; none when it is empty;
/// other keys when every one it names is readable and none is asked for; and unread when
/// some are words this cannot read (a desktop that names keys in its user's language), as
/// those may or may not be the keys asked for.
[[nodiscard]] ShortcutOutcome::Keys described_keys(std::string_view description,
                                                   const Shortcut& asked);

}  // namespace mirel::app::gtk
