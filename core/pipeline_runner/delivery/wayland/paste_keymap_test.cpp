#include "core/pipeline_runner/delivery/wayland/paste_keymap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

namespace dravo::pipeline_runner::wayland {
namespace {

// The keymap the compositor receives describes the keys the session presses: read
// back by a second xkbcommon as a client would, the V key types v, and V with Shift;
// Control and Shift held are the masks the keyboard sends.
TEST(PasteKeymap, TheSentKeysMeanWhatTheClientReads) {
  auto keymap = paste_keymap();
  ASSERT_TRUE(keymap) << keymap.error();
  // evdev codes of the standard keyboard's keys.
  EXPECT_EQ(keymap->keycode_for(PasteKey::Control), std::optional<uint32_t>(29));
  EXPECT_EQ(keymap->keycode_for(PasteKey::Shift), std::optional<uint32_t>(42));
  EXPECT_EQ(keymap->keycode_for(PasteKey::V), std::optional<uint32_t>(47));
  EXPECT_EQ(keymap->keycode_for(PasteKey::Insert), std::optional<uint32_t>(110));
  EXPECT_EQ(keymap->mask_of(47), 0u);

  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  xkb_keymap* client =
      xkb_keymap_new_from_string(ctx, keymap->text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(client, nullptr);
  xkb_state* state = xkb_state_new(client);
  const xkb_keycode_t v = *keymap->keycode_for(PasteKey::V) + 8;
  EXPECT_EQ(xkb_state_key_get_one_sym(state, v), static_cast<xkb_keysym_t>(XKB_KEY_v));
  EXPECT_EQ(xkb_state_key_get_one_sym(state, *keymap->keycode_for(PasteKey::Insert) + 8),
            static_cast<xkb_keysym_t>(XKB_KEY_Insert));
  const uint32_t held = keymap->mask_of(29) | keymap->mask_of(42);
  xkb_state_update_mask(state, held, 0, 0, 0, 0, 0);
  EXPECT_EQ(xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE), 1);
  EXPECT_EQ(xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE), 1);
  EXPECT_EQ(xkb_state_key_get_one_sym(state, v), static_cast<xkb_keysym_t>(XKB_KEY_V));
  xkb_state_update_mask(state, keymap->mask_of(29), 0, 0, 0, 0, 0);
  EXPECT_EQ(xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE), 0);
  xkb_state_unref(state);
  xkb_keymap_unref(client);
  xkb_context_unref(ctx);
}

// The file handed to the compositor holds the text and its NUL, and cannot be changed
// under the compositor's mapping.
TEST(PasteKeymap, TheKeymapFileIsSealedWithTheTextAndItsNul) {
  uint32_t size = 0;
  const int fd = keymap_fd("xkb_keymap {};", size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 15u);
  char buf[32] = {};
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 15);
  EXPECT_EQ(std::string(buf, 15), std::string("xkb_keymap {};\0", 15));
  EXPECT_EQ(::write(fd, "x", 1), -1);
  EXPECT_TRUE(::fcntl(fd, F_GET_SEALS) & F_SEAL_WRITE);
  ::close(fd);
}

}  // namespace
}  // namespace dravo::pipeline_runner::wayland
