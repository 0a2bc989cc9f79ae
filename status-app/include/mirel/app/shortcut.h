#pragma once
// Shortcut texts such as "CmdOrCtrl+Shift+G": modifier and key names joined by "+".
#include <string>
#include <string_view>

#include "mirel/app/shell.h"
#include "mirel/result.h"

namespace mirel::app {

/// Reads a shortcut text. Names are matched without regard to ASCII case and may have
/// white space around them. Modifiers: CmdOrCtrl, CommandOrControl, Ctrl and Control
/// (Ctrl); Shift; Alt and Option (Alt); Super, Meta, Cmd and Command (Super). Exactly
/// one key, named canonically in the result: "A".."Z" (also "KeyA"), "0".."9" (also
/// "Digit0"), "F1".."F24", "Space", "Enter" (also "Return"), "Tab", "Escape" ("Esc"),
/// "Backspace", "Delete" ("Del"), "Insert", "Home", "End", "PageUp", "PageDown", "Up",
/// "Down", "Left", "Right" (also "ArrowUp"...), and the punctuation keys "Minus" ("-"),
/// "Equal" ("="), "Plus" ("+" only by name), "Comma" (","), "Period" ("."), "Slash"
/// ("/"), "Backslash" ("\"), "Semicolon" (";"), "Quote" ("'"), "Backquote" ("`"),
/// "BracketLeft" ("["), "BracketRight" ("]"). The error says what is wrong.
[[nodiscard]] Result<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace mirel::app
