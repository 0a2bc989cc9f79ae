/*
 * Writes a Shortcut as GTK accelerator text or as the portal's trigger, and reads a desktop's
 * description of bound keys back to compare with the keys asked for. Both writers go through
 * unshifted_keysym, which maps key names to GDK key symbols through kAliases and lowercases them.
 * The reader splits a description into combinations and names, and compares keys by lowercased GDK
 * key value, so "Enter" matches "Return" and "G" matches "g".
 */
#include "shortcut/accelerator.h"

#include <gdk/gdk.h>

#include <array>
#include <optional>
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

// Linear search of kAliases, e.g. "Esc" gives "Escape"; an unlisted name such as "F5" passes
// through unchanged.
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
  // E.g. key "G" gives the keyval of G, and gdk_keyval_to_lower turns it into "g"; an unknown name
  // yields VoidSymbol and is refused.
  const guint keyval = gdk_keyval_from_name(keysym_name(shortcut.key).c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return fail("unknown key " + shortcut.key);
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
  if (!keysym) return keysym;
  std::string text;
  // Modifiers are written in a fixed order: Ctrl+Shift with key "G" gives "<Ctrl><Shift>g" or
  // "CTRL+SHIFT+g".
  if (shortcut.ctrl) text += names.ctrl;
  if (shortcut.shift) text += names.shift;
  if (shortcut.alt) text += names.alt;
  if (shortcut.super) text += names.super;
  return text + *keysym;
}

bool same_name(std::string_view a, std::string_view b) {
  // The lengths are compared first, so the length-bounded compare checks whole names: "ctrl"
  // matches "Ctrl", but "Ctr" does not.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The keys one described combination stands for, as the program spells a Shortcut, or
// nothing when a name is not understood.
std::optional<Shortcut> described_shortcut(std::string_view text) {
  Shortcut read;
  bool has_key = false;
  // Splits on "+" and trims spaces from each name. "Ctrl++" reads as Ctrl with key "+": the first
  // "+" after the start ends "Ctrl", and the remaining "+" is a name of its own.
  while (!text.empty()) {
    std::size_t plus = text.find('+', 1);  // a leading "+" is the key's own name
    std::string_view name = text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (same_name(name, "Ctrl") || same_name(name, "Control")) {
      read.ctrl = true;
    } else if (same_name(name, "Shift")) {
      read.shift = true;
    } else if (same_name(name, "Alt")) {
      read.alt = true;
    } else if (same_name(name, "Meta") || same_name(name, "Super") || same_name(name, "Logo")) {
      read.super = true;
    } else if (!has_key && !name.empty()) {
      has_key = true;
      read.key = std::string(name);
    } else {
      return std::nullopt;
    }
  }
  if (!has_key) return std::nullopt;
  return read;
}

// One key symbol for both spellings: GDK's names and the program's canonical ones.
std::optional<guint> key_value(const std::string& key) {
  guint keyval = gdk_keyval_from_name(keysym_name(key).c_str());
  // A single character whose name gives no key symbol is looked up as a Unicode character instead;
  // the guchar cast keeps a byte above 127 from turning negative.
  if ((keyval == GDK_KEY_VoidSymbol || keyval == 0) && key.size() == 1) {
    keyval = gdk_unicode_to_keyval(static_cast<guchar>(key[0]));
  }
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
  return gdk_keyval_to_lower(keyval);
}

bool same_keys(const Shortcut& a, const Shortcut& b) {
  if (a.ctrl != b.ctrl || a.shift != b.shift || a.alt != b.alt || a.super != b.super) {
    return false;
  }
  const auto key_a = key_value(a.key);
  const auto key_b = key_value(b.key);
  // Modifiers must match exactly, and a key with no key symbol on either side never matches.
  return key_a && key_b && *key_a == *key_b;
}

}  // namespace

ShortcutOutcome::Keys described_keys(std::string_view description, const Shortcut& asked) {
  using Keys = ShortcutOutcome::Keys;
  bool unread = false;
  bool named = false;
  while (!description.empty()) {
    // Splits on ", "; blank entries are skipped and do not count as named.
    const std::size_t comma = description.find(", ");
    const std::string_view one = description.substr(0, comma);
    description =
        comma == std::string_view::npos ? std::string_view() : description.substr(comma + 2);
    if (one.find_first_not_of(' ') == std::string_view::npos) continue;
    named = true;
    const auto described = described_shortcut(one);
    // An entry that cannot be parsed, or whose key has no key symbol, marks the description
    // unread. A match still returns Asked at once, even after unread entries.
    if (!described || !key_value(described->key)) {
      unread = true;
    } else if (same_keys(*described, asked)) {
      return Keys::Asked;
    }
  }
  // E.g. "" gives NoneKept, "Ctrl+H" asked as Ctrl+G gives Other, and "Strg+G" gives Unread, since
  // "Strg" and "G" read as two keys.
  if (!named) return Keys::NoneKept;
  return unread ? Keys::Unread : Keys::Other;
}

Result<std::string, std::string> accelerator_text(const Shortcut& shortcut) {
  return shortcut_text(shortcut, {"<Ctrl>", "<Shift>", "<Alt>", "<Super>"});
}

Result<std::string, std::string> portal_trigger(const Shortcut& shortcut) {
  return shortcut_text(shortcut, {"CTRL+", "SHIFT+", "ALT+", "LOGO+"});
}

}  // namespace mirel::app::gtk
