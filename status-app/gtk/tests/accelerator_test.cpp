/*
 * Checks, from tables, how a Shortcut becomes the accelerator text used for a key grab and the
 * portal's trigger text, and how a desktop's own description of the keys it bound is judged
 * against the asked shortcut. For each refused shortcut, accelerator_text and portal_trigger must
 * give the same error text. The description table covers modifiers in another order, extra or
 * missing modifiers, comma lists of several bindings, blank text, and words that cannot be read.
 */
#include "shortcut/accelerator.h"

#include <gtest/gtest.h>

namespace mirel::app::gtk {
namespace {

// One row of the table. As the rows show, the Shortcut fields are given in the order Ctrl, Shift,
// Alt, Super and then the key name. The expected accelerator and trigger are null exactly when
// error holds the refusal text.
struct AcceleratorCase {
  const char* name;
  Shortcut shortcut;
  const char* accelerator;  // null when refused
  const char* error;
  const char* trigger = nullptr;  // the portal's form; null when refused
};

// The rows show how key names are mapped. "G" becomes lower-case g, "Enter" becomes Return,
// "ArrowUp" becomes Up and "Quote" becomes apostrophe. A name that is already a key symbol name,
// such as Page_Down, passes through unchanged. Super is written LOGO in the trigger form. Modifier
// names and bracket syntax given as the key are refused as unknown keys.
const AcceleratorCase kCases[] = {
    {"default", {true, true, false, false, "G"}, "<Ctrl><Shift>g", nullptr, "CTRL+SHIFT+g"},
    {"every_modifier",
     {true, true, true, true, "F5"},
     "<Ctrl><Shift><Alt><Super>F5",
     nullptr,
     "CTRL+SHIFT+ALT+LOGO+F5"},
    {"digit", {false, false, true, false, "7"}, "<Alt>7", nullptr, "ALT+7"},
    {"space", {true, false, false, false, "Space"}, "<Ctrl>space", nullptr, "CTRL+space"},
    {"page_up", {false, false, false, true, "PageUp"}, "<Super>Page_Up", nullptr, "LOGO+Page_Up"},
    {"enter", {true, false, false, false, "Enter"}, "<Ctrl>Return", nullptr, "CTRL+Return"},
    {"backspace",
     {true, false, false, false, "Backspace"},
     "<Ctrl>BackSpace",
     nullptr,
     "CTRL+BackSpace"},
    {"arrow", {true, true, false, false, "ArrowUp"}, "<Ctrl><Shift>Up", nullptr, "CTRL+SHIFT+Up"},
    {"minus", {true, false, false, false, "Minus"}, "<Ctrl>minus", nullptr, "CTRL+minus"},
    {"quote", {true, false, false, false, "Quote"}, "<Ctrl>apostrophe", nullptr, "CTRL+apostrophe"},
    {"lower_case_letter", {false, false, true, false, "q"}, "<Alt>q", nullptr, "ALT+q"},
    {"key_symbol_name",
     {true, false, false, false, "Page_Down"},
     "<Ctrl>Page_Down",
     nullptr,
     "CTRL+Page_Down"},
    {"no_modifier", {false, false, false, false, "F12"}, "F12", nullptr, "F12"},
    {"no_key",
     {true, true, false, false, ""},
     nullptr,
     "a shortcut needs a key besides its modifiers"},
    {"unknown_key", {true, false, false, false, "Gee"}, nullptr, "unknown key Gee"},
    {"modifier_as_key", {true, false, false, false, "Shift"}, nullptr, "unknown key Shift"},
    {"syntax_in_key", {true, false, false, false, "<Alt>"}, nullptr, "unknown key <Alt>"},
};

TEST(AcceleratorText, GrabAndPortalFormsFollowTheTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto text = accelerator_text(c.shortcut);
    if (c.accelerator != nullptr) {
      // ASSERT stops the row here, so a refused text is never dereferenced on the next line.
      ASSERT_TRUE(text.has_value()) << text.error();
      EXPECT_EQ(*text, c.accelerator);
      // For accepted rows the portal form must match as well, so both spellings stay in step with
      // one table.
      EXPECT_EQ(portal_trigger(c.shortcut), std::string(c.trigger));
    } else {
      ASSERT_FALSE(text.has_value()) << *text;
      EXPECT_EQ(text.error(), c.error);
      // A refused shortcut makes portal_trigger fail with the very same message, compared against
      // an error value built with fail.
      EXPECT_EQ(portal_trigger(c.shortcut), fail(std::string(c.error)));
    }
  }
}

// A desktop describes the keys it bound in its own words: the same keys spelt otherwise
// are the keys asked for, a different key is named as such, an empty description means no
// key at all, and words this cannot read are neither taken for the keys asked for nor for
// other keys.
struct Described {
  const char* name;
  const char* description;
  ShortcutOutcome::Keys keys;
};

// The asked keys are Ctrl+Shift+G. The rows show that modifier order and letter case do not
// matter, but the set of modifiers must be exact. Any one matching binding in a comma list makes
// the result Asked. An unreadable binding turns a result that would be Other into Unread, but it
// does not override Asked.
TEST(DescribedKeys, AreTheAskedOnesOnlyWhenTheyNameThem) {
  using Keys = ShortcutOutcome::Keys;
  const Shortcut asked{true, true, false, false, "G"};
  constexpr Described kDescriptions[] = {
      {"kde_words", "Ctrl+Shift+G", Keys::Asked},
      {"portal_trigger", "CTRL+SHIFT+g", Keys::Asked},
      {"modifiers_in_other_order", "Shift+Ctrl+G", Keys::Asked},
      {"other_key", "Ctrl+Alt+M", Keys::Other},
      {"extra_modifier", "Meta+Ctrl+Shift+G", Keys::Other},
      {"missing_modifier", "Ctrl+G", Keys::Other},
      {"one_of_several_is_the_asked", "Ctrl+Alt+M, Ctrl+Shift+G", Keys::Asked},
      {"several_none_asked", "Ctrl+Alt+M, Meta+F5", Keys::Other},
      {"empty", "", Keys::NoneKept},
      {"spaces_only", "  ", Keys::NoneKept},
      {"unreadable_words", "Press the G key with Control", Keys::Unread},
      {"another_language", "Strg+Umschalt+G", Keys::Unread},
      {"readable_other_and_unreadable", "Ctrl+Alt+M, Strg+Umschalt+G", Keys::Unread},
      {"unreadable_and_the_asked", "Strg+Umschalt+G, Ctrl+Shift+G", Keys::Asked},
  };
  for (const auto& c : kDescriptions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described_keys(c.description, asked), c.keys);
  }
}

}  // namespace
}  // namespace mirel::app::gtk
