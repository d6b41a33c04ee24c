#include "core/hotkey/wayland/kde_key_names.h"

#include <gtest/gtest.h>

namespace dravo::hotkey::wayland {
namespace {

// The codes KDE 5.27's shortcut service holds for Dravo's shortcuts (read from
// kglobalaccel on the real desktop), and their neighbours.
TEST(KdeKeyNames, EachCodeIsNamedAsTheKeyItIs) {
  const struct {
    int32_t code;
    const char* name;
  } cases[] = {
      {0x01000021, "Ctrl (either side)"},  // Right Ctrl's trigger
      {0x01000023, "Alt (either side)"},   // Right Alt's
      {0x01000005, "Numpad Enter"},        // Numpad Enter's
      {0x20000000 | 0x01000005, "Numpad Enter"},
      {0x01001103, "AltGr"},
      {0x10000000 | 0x02000000 | 0x20, "Meta+Shift+Space"},            // the dictation shortcut
      {0x10000000 | 0x02000000 | 0x01000003, "Meta+Shift+Backspace"},  // the cancel
      {0x04000000 | 0x08000000 | 0x44, "Ctrl+Alt+D"},
      {0x0100003B, "F12"},
      {0x04000000 | 0x31, "Ctrl+1"},
      {0x20000000 | 0x35, "Num+5"},
      {0x01FFFFFF, "an unnamed key"},
      {0x04000000 | 0x01FFFFFF, "an unnamed key"},
  };
  for (const auto& c : cases) EXPECT_EQ(kde_key_name(c.code), c.name) << std::hex << c.code;
}

TEST(KdeKeyNames, AnActionsKeysAreJoined) {
  EXPECT_EQ(kde_keys_name({}), "");
  EXPECT_EQ(kde_keys_name({0x01000021}), "Ctrl (either side)");
  EXPECT_EQ(kde_keys_name({0x01000005, 0x20000000 | 0x01000005, 0x0100003B}), "Numpad Enter or F12");
}

}  // namespace
}  // namespace dravo::hotkey::wayland
