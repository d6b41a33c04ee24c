/*
 * Runs a table of shortcut texts through `parse_shortcut` and checks the three values derived from
 * each chord: its trigger, its id and whether it may be bound.
 */
#include "core/hotkey/wayland/portal_shortcuts.h"

#include <gtest/gtest.h>

namespace dravo::hotkey::wayland {
namespace {

// The preferred trigger in the portal's form, the id, and whether the portal may bind it.
TEST(PortalShortcuts, ChordsInThePortalsForm) {
  struct Case {
    const char* text;
    const char* trigger;
    const char* id;
    bool bindable;
  };
  // The last three rows show that a trigger and an id are made even for a chord that may not be
  // bound: Shift alone is not enough for Tab, and Control does not rescue Escape.
  for (const Case& c : std::initializer_list<Case>{
           {"control+alt+KeyD", "CTRL+ALT+d", "chord:control+alt+KeyD", true},
           {"shift+super+Digit4", "SHIFT+LOGO+4", "chord:shift+super+Digit4", true},
           {"alt+Space", "ALT+space", "chord:alt+Space", true},
           {"control+Enter", "CTRL+Return", "chord:control+Enter", true},
           {"F9", "F9", "chord:F9", true},
           {"shift+Tab", "SHIFT+Tab", "chord:shift+Tab", false},
           {"Escape", "Escape", "chord:Escape", false},
           {"control+Escape", "CTRL+Escape", "chord:control+Escape", false},
       }) {
    SCOPED_TRACE(c.text);
    auto chord = parse_shortcut(c.text);
    // An unparsable text ends the whole test here, before `*chord` is read.
    ASSERT_TRUE(chord) << chord.error();
    EXPECT_EQ(portal_trigger(*chord), c.trigger);
    EXPECT_EQ(portal_shortcut_id(*chord), c.id);
    EXPECT_EQ(portal_bindable(*chord), c.bindable);
  }
}

}  // namespace
}  // namespace dravo::hotkey::wayland
