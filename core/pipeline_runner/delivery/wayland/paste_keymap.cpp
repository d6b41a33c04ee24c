/*
 * Compiles a fixed XKB keymap with xkbcommon and reads back from the result everything a virtual
 * keyboard needs: the serialised text, the evdev key codes and the modifier masks. Because all
 * three come from one compiled keymap, the codes and masks agree with the text a client parses.
 * Zero stands for a missing key or mask throughout, and the lookups rely on that. The text then
 * goes into a sealed memory file, whose descriptor can be passed to another process.
 */
#include "core/pipeline_runner/delivery/wayland/paste_keymap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace dravo::pipeline_runner::wayland {
namespace {

// Self-contained: no include from the system's layout data, so it compiles the same
// everywhere. Real modifiers only (Shift, Lock, Control), as every client knows them.
constexpr const char* kKeymap = R"(xkb_keymap {
  xkb_keycodes "dravo-paste" {
    minimum = 8;
    maximum = 255;
    <LFSH> = 50;
    <LCTL> = 37;
    <AB04> = 55;
    <INS> = 118;
  };
  xkb_types "dravo-paste" {
    type "ONE_LEVEL" {
      modifiers = none;
      level_name[Level1] = "Any";
    };
    type "ALPHABETIC" {
      modifiers = Shift + Lock;
      map[Shift] = Level2;
      map[Lock] = Level2;
      level_name[Level1] = "Base";
      level_name[Level2] = "Caps";
    };
  };
  xkb_compatibility "dravo-paste" {
    interpret Shift_L { action = SetMods(modifiers = Shift); };
    interpret Control_L { action = SetMods(modifiers = Control); };
  };
  xkb_symbols "dravo-paste" {
    key <LFSH> { type = "ONE_LEVEL", [ Shift_L ] };
    key <LCTL> { type = "ONE_LEVEL", [ Control_L ] };
    key <AB04> { type = "ALPHABETIC", [ v, V ] };
    key <INS> { type = "ONE_LEVEL", [ Insert ] };
    modifier_map Shift { <LFSH> };
    modifier_map Control { <LCTL> };
  };
};
)";

constexpr uint32_t kEvdevOffset = 8;

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// The first key whose first level types `sym`; 0 when none does.
xkb_keycode_t key_typing(xkb_keymap* keymap, xkb_keysym_t sym) {
  // Looks only at layout 0, level 0, so v is found but the shifted V is not. Zero can mean "none"
  // because this keymap's codes start at 8.
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (syms[i] == sym) return code;
  }
  return 0;
}

}  // namespace

std::optional<uint32_t> PasteKeymap::keycode_for(PasteKey key) const {
  uint32_t code = 0;
  switch (key) {
    case PasteKey::Control: code = control; break;
    case PasteKey::Shift: code = shift; break;
    case PasteKey::V: code = v; break;
    case PasteKey::Insert: code = insert; break;
  }
  // A key the keymap lacks, or a PasteKeymap never filled in, still holds 0 here.
  if (code == 0) return std::nullopt;
  return code;
}

// Expects an evdev code as stored in the struct, not the xkb code: 29 for Control, not 37.
uint32_t PasteKeymap::mask_of(uint32_t keycode) const {
  if (keycode == control) return control_mask;
  if (keycode == shift) return shift_mask;
  return 0;
}

Result<PasteKeymap, std::string> paste_keymap() {
  // Without environment names, the user's XKB default variables cannot influence the context.
  std::unique_ptr<xkb_context, ContextFree> ctx(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!ctx) return Err(std::string("xkbcommon could not make a context"));
  std::unique_ptr<xkb_keymap, KeymapFree> keymap(
      xkb_keymap_new_from_string(ctx.get(), kKeymap, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return Err(std::string("xkbcommon could not compile the paste keymap"));
  PasteKeymap out;
  // xkbcommon allocates this string and the caller must free it, hence the copy into `out.text`
  // first.
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return Err(std::string("xkbcommon could not write the paste keymap"));
  out.text = text;
  free(text);
  auto evdev = [&](xkb_keysym_t sym) -> uint32_t {
    const xkb_keycode_t code = key_typing(keymap.get(), sym);
    // The check keeps a missing key's 0 from wrapping around in the unsigned subtraction. For
    // Control, 37 - 8 gives 29.
    return code >= kEvdevOffset ? code - kEvdevOffset : 0;
  };
  out.control = evdev(XKB_KEY_Control_L);
  out.shift = evdev(XKB_KEY_Shift_L);
  out.v = evdev(XKB_KEY_v);
  out.insert = evdev(XKB_KEY_Insert);
  auto mask = [&](const char* name) -> uint32_t {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap.get(), name);
    // An invalid index is far wider than the shift allows, so it becomes an empty mask. Control
    // has index 2, giving mask 4.
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
  };
  out.control_mask = mask(XKB_MOD_NAME_CTRL);
  out.shift_mask = mask(XKB_MOD_NAME_SHIFT);
  return out;
}

int keymap_fd(const std::string& text, uint32_t& size) {
  // Seals can be added later only if the file is created with sealing allowed.
  const int fd = memfd_create("dravo-paste-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // Counts the terminating NUL, so 14 characters give 15.
  size = static_cast<uint32_t>(text.size() + 1);
  size_t done = 0;
  // A write may accept fewer bytes than asked, so each pass resumes at `done`.
  while (done < size) {
    const ssize_t n = ::write(fd, text.c_str() + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // The compositor maps it read-only; sealed, nobody can change it under it.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

}  // namespace dravo::pipeline_runner::wayland
