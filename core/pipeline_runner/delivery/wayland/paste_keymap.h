// The keymap of Dravo's virtual keyboard: only the keys a paste needs (left Control,
// left Shift, V and Insert), compiled by xkbcommon, so the keystroke means the same
// whatever layout the user types with. The compositor hands it to the focused client
// with the keys; the modifiers travel separately, as masks of this keymap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/pipeline_runner/delivery/x11/paste_keys.h"

namespace dravo::pipeline_runner::wayland {

struct PasteKeymap {
  std::string text;  // the keymap as xkbcommon writes it (xkb v1 text)
  // Key codes as the virtual keyboard sends them: evdev codes (the xkb code less 8).
  uint32_t control = 0, shift = 0, v = 0, insert = 0;
  uint32_t control_mask = 0, shift_mask = 0;  // modifier masks of this keymap

  std::optional<uint32_t> keycode_for(PasteKey key) const;
  // The modifier mask a key adds while held; 0 for keys that are not modifiers.
  uint32_t mask_of(uint32_t keycode) const;
};

// Compiles the keymap and reads its codes and masks back from xkbcommon.
Result<PasteKeymap, std::string> paste_keymap();

// A sealed memory file holding `text` with its terminating NUL, as the keymap request
// wants it; -1 when it cannot be made. The caller closes it.
int keymap_fd(const std::string& text, uint32_t& size);

}  // namespace dravo::pipeline_runner::wayland
