/*
 * Parses shortcut text such as "Ctrl+Shift+G" into a Shortcut. The text is split at each "+", each
 * part is trimmed, and each part is matched first as a modifier and then as a key. Names match
 * ignoring ASCII case, and the tables map several spellings onto one modifier or one canonical key
 * name, so "cmdorctrl+keyg" and "Control+g" give the same result. The parse fails on an empty
 * part, an unknown name, a second key or no key at all; a modifier named more than once is simply
 * set again.
 */
#include "mirel/app/shortcut.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "mirel/unicode.h"

namespace mirel::app {
namespace {

enum class Modifier { Ctrl, Shift, Alt, Super };

// Only ASCII letters change, so names compare the same in any locale and all other bytes stay as
// they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<Modifier> modifier_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Modifier>, 13> MODIFIERS{{
      {"CmdOrCtrl", Modifier::Ctrl},
      {"CommandOrControl", Modifier::Ctrl},
      {"CmdOrControl", Modifier::Ctrl},
      {"CommandOrCtrl", Modifier::Ctrl},
      {"Ctrl", Modifier::Ctrl},
      {"Control", Modifier::Ctrl},
      {"Shift", Modifier::Shift},
      {"Alt", Modifier::Alt},
      {"Option", Modifier::Alt},
      {"Super", Modifier::Super},
      {"Meta", Modifier::Super},
      {"Cmd", Modifier::Super},
      {"Command", Modifier::Super},
  }};
  for (const auto& [known, modifier] : MODIFIERS) {
    if (same_name(name, known)) return modifier;
  }
  return std::nullopt;
}

// Other spellings of the canonical key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> KEY_NAMES{{
    {"Space", "Space"},
    {"Enter", "Enter"},
    {"Return", "Enter"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Esc", "Escape"},
    {"Backspace", "Backspace"},
    {"Delete", "Delete"},
    {"Del", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"Up", "Up"},
    {"ArrowUp", "Up"},
    {"Down", "Down"},
    {"ArrowDown", "Down"},
    {"Left", "Left"},
    {"ArrowLeft", "Left"},
    {"Right", "Right"},
    {"ArrowRight", "Right"},
    {"Minus", "Minus"},
    {"Equal", "Equal"},
    {"Plus", "Plus"},
    {"Comma", "Comma"},
    {"Period", "Period"},
    {"Slash", "Slash"},
    {"Backslash", "Backslash"},
    {"Semicolon", "Semicolon"},
    {"Quote", "Quote"},
    {"Backquote", "Backquote"},
    {"BracketLeft", "BracketLeft"},
    {"BracketRight", "BracketRight"},
}};

constexpr std::array<std::pair<char, std::string_view>, 11> PUNCTUATION{{
    {'-', "Minus"},
    {'=', "Equal"},
    {',', "Comma"},
    {'.', "Period"},
    {'/', "Slash"},
    {'\\', "Backslash"},
    {';', "Semicolon"},
    {'\'', "Quote"},
    {'`', "Backquote"},
    {'[', "BracketLeft"},
    {']', "BracketRight"},
}};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::string> function_key(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || ascii_lower(name[0]) != 'f') return std::nullopt;
  int number = 0;
  for (char c : name.substr(1)) {
    if (!is_digit(c)) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // Allowing a size of 2 to 3 limits the number to two digits: "F0", "F01" and "F25" fail, while
  // "f12" gives "F12".
  if (name[1] == '0' || number < 1 || number > 24) return std::nullopt;
  return "F" + std::to_string(number);
}

std::optional<std::string> key_named(std::string_view name) {
  // "KeyG" and "Digit7" name the same keys as "G" and "7".
  if (name.size() == 4 && same_name(name.substr(0, 3), "Key") && is_letter(name[3])) {
    name.remove_prefix(3);
  } else if (name.size() == 6 && same_name(name.substr(0, 5), "Digit") && is_digit(name[5])) {
    name.remove_prefix(5);
  }
  if (name.size() == 1) {
    const char c = name[0];
    // Clearing bit 0x20 turns an ASCII lowercase letter into its uppercase form and leaves an
    // uppercase letter unchanged: "g" and "G" both give "G".
    if (is_letter(c)) return std::string(1, static_cast<char>(c & ~0x20));
    if (is_digit(c)) return std::string(1, c);
    for (const auto& [symbol, canonical] : PUNCTUATION) {
      if (c == symbol) return std::string(canonical);
    }
    return std::nullopt;
  }
  if (auto f = function_key(name)) return f;
  for (const auto& [known, canonical] : KEY_NAMES) {
    if (same_name(name, known)) return std::string(canonical);
  }
  return std::nullopt;
}

}  // namespace

Result<Shortcut, std::string> parse_shortcut(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return fail(std::string("the shortcut is empty"));
  Shortcut shortcut;
  bool has_key = false;
  std::string first_key_name;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // When no "+" remains, plus is npos, and substr takes the rest of the text.
    const std::string_view part = trim_white_space(text.substr(start, plus - start));
    // An empty part rejects "Ctrl++" and any leading or trailing "+"; the plus key is written
    // "Plus".
    if (part.empty()) {
      return fail(std::string("a \"+\" needs a name on each side"));
    }
    // Modifiers are tried before keys, so a name that both tables held would count as a modifier.
    if (const auto modifier = modifier_named(part)) {
      switch (*modifier) {
        case Modifier::Ctrl:
          shortcut.ctrl = true;
          break;
        case Modifier::Shift:
          shortcut.shift = true;
          break;
        case Modifier::Alt:
          shortcut.alt = true;
          break;
        case Modifier::Super:
          shortcut.super = true;
          break;
      }
    } else if (auto key = key_named(part)) {
      if (has_key) {
        return fail("two keys, \"" + first_key_name + "\" and \"" + std::string(part) +
                    "\": a shortcut has one key");
      }
      has_key = true;
      // The part is kept as typed, so an error about a second key reports both names the way the
      // user wrote them.
      first_key_name = part;
      shortcut.key = std::move(*key);
    } else {
      return fail("unknown key name \"" + std::string(part) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // "Ctrl+Shift" alone ends here.
  if (!has_key) return fail(std::string("modifiers without a key"));
  return shortcut;
}

}  // namespace mirel::app
