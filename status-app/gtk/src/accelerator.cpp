/*
 * Turns a Shortcut's modifier flags and key name into shortcut text. The key name is first mapped
 * through the alias table to a GDK key symbol name, then checked by GDK and lowered to the symbol
 * it gives without Shift. The modifiers are written before it in the fixed order Ctrl, Shift, Alt,
 * Super. accelerator_text and portal_trigger share shortcut_text and differ only in how they spell
 * the modifiers, so both refuse the same shortcuts with the same message.
 */
#include "accelerator.h"

#include <gdk/gdk.h>

#include <array>
#include <string_view>

namespace mirel::app::gtk {
namespace {

// Canonical key names whose key symbol is spelt differently.
struct KeyAlias {
  std::string_view name;
  std::string_view keysym;
};
constexpr std::array kAliases{
    KeyAlias{"Space", "space"},
    KeyAlias{"Enter", "Return"},
    KeyAlias{"Return", "Return"},
    KeyAlias{"Esc", "Escape"},
    KeyAlias{"Backspace", "BackSpace"},
    KeyAlias{"PageUp", "Page_Up"},
    KeyAlias{"PageDown", "Page_Down"},
    KeyAlias{"ArrowUp", "Up"},
    KeyAlias{"ArrowDown", "Down"},
    KeyAlias{"ArrowLeft", "Left"},
    KeyAlias{"ArrowRight", "Right"},
    KeyAlias{"Plus", "plus"},
    KeyAlias{"Minus", "minus"},
    KeyAlias{"Equal", "equal"},
    KeyAlias{"Comma", "comma"},
    KeyAlias{"Period", "period"},
    KeyAlias{"Slash", "slash"},
    KeyAlias{"Backslash", "backslash"},
    KeyAlias{"Semicolon", "semicolon"},
    KeyAlias{"Quote", "apostrophe"},
    KeyAlias{"Backquote", "grave"},
    KeyAlias{"BracketLeft", "bracketleft"},
    KeyAlias{"BracketRight", "bracketright"},
    KeyAlias{"PrintScreen", "Print"},
    KeyAlias{"ScrollLock", "Scroll_Lock"},
    KeyAlias{"NumLock", "Num_Lock"},
    KeyAlias{"CapsLock", "Caps_Lock"},
};

// Exact, case-sensitive match where the first entry wins; a name with no alias, such as "F5" or
// "g", passes through unchanged for GDK to resolve.
std::string keysym_name(std::string_view key) {
  for (const auto& alias : kAliases) {
    if (alias.name == key) return std::string(alias.keysym);
  }
  return std::string(key);
}

// The key symbol a press of the key gives without Shift (a letter in lower case), which
// both a grab and the portal compare with.
Result<std::string, std::string> unshifted_keysym(const Shortcut& shortcut) {
  if (shortcut.key.empty())
    return fail(std::string("a shortcut needs a key besides its modifiers"));
  // GDK gives GDK_KEY_VoidSymbol for a name it does not know; a keyval of 0 is refused as well.
  const guint keyval = gdk_keyval_from_name(keysym_name(shortcut.key).c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return fail("unknown key " + shortcut.key);
  // Lowering makes "G" and "g" the same key: Ctrl and Shift with key "G" become "<Ctrl><Shift>g"
  // for the grab and "CTRL+SHIFT+g" for the portal.
  const char* keysym = gdk_keyval_name(gdk_keyval_to_lower(keyval));
  if (keysym == nullptr) return fail("unknown key " + shortcut.key);
  return std::string(keysym);
}

// The modifiers' names in one form of shortcut text, each written before the key.
struct ModifierNames {
  const char* ctrl;
  const char* shift;
  const char* alt;
  const char* super;
};

Result<std::string, std::string> shortcut_text(const Shortcut& shortcut,
                                               const ModifierNames& names) {
  auto keysym = unshifted_keysym(shortcut);
  // The refusal is passed on unchanged, so both forms report the same message.
  if (!keysym) return keysym;
  std::string text;
  if (shortcut.ctrl) text += names.ctrl;
  if (shortcut.shift) text += names.shift;
  if (shortcut.alt) text += names.alt;
  if (shortcut.super) text += names.super;
  return text + *keysym;
}

}  // namespace

Result<std::string, std::string> accelerator_text(const Shortcut& shortcut) {
  return shortcut_text(shortcut, {"<Ctrl>", "<Shift>", "<Alt>", "<Super>"});
}

Result<std::string, std::string> portal_trigger(const Shortcut& shortcut) {
  return shortcut_text(shortcut, {"CTRL+", "SHIFT+", "ALT+", "LOGO+"});
}

}  // namespace mirel::app::gtk
