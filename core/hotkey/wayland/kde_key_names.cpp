/*
 * Splits a Qt key code into modifier bits and a key, names the key by range or table, and puts the
 * modifiers before it in a fixed order. kde_keys_name does this for a whole list and joins the
 * different names.
 */
#include "core/hotkey/wayland/kde_key_names.h"

#include <algorithm>
#include <string_view>

namespace dravo::hotkey::wayland {

namespace {

// Qt's modifier flags and the keys KDE's shortcuts use that have no character of their own.
constexpr int32_t kShift = 0x02000000, kControl = 0x04000000, kAlt = 0x08000000, kMeta = 0x10000000,
                  kKeypad = 0x20000000;
constexpr int32_t kModifierMask = kShift | kControl | kAlt | kMeta | kKeypad;

struct Named {
  int32_t key;
  std::string_view name;
};
constexpr Named kKeys[] = {
    {0x01000000, "Esc"},
    {0x01000001, "Tab"},
    {0x01000003, "Backspace"},
    {0x01000004, "Return"},
    {0x01000005, "Numpad Enter"},
    {0x01000006, "Ins"},
    {0x01000007, "Del"},
    {0x01000008, "Pause"},
    {0x01000009, "Print"},
    {0x01000010, "Home"},
    {0x01000011, "End"},
    {0x01000012, "Left"},
    {0x01000013, "Up"},
    {0x01000014, "Right"},
    {0x01000015, "Down"},
    {0x01000016, "PgUp"},
    {0x01000017, "PgDown"},
    // A modifier held alone: KDE takes it on either side of the keyboard.
    {0x01000020, "Shift (either side)"},
    {0x01000021, "Ctrl (either side)"},
    {0x01000022, "Meta (either side)"},
    {0x01000023, "Alt (either side)"},
    {0x01000024, "CapsLock"},
    {0x01000025, "NumLock"},
    {0x01000026, "ScrollLock"},
    {0x01000055, "Menu"},
    {0x01001103, "AltGr"},
    {0x20, "Space"},
};
constexpr int32_t kF1 = 0x01000030, kF35 = 0x01000052;

}  // namespace

std::string kde_key_name(int32_t code) {
  // For example, 0x12000020 is kMeta, kShift and key 0x20, which becomes "Meta+Shift+Space".
  const int32_t key = code & ~kModifierMask;
  std::string name;
  if (key >= kF1 && key <= kF35) {
    // 0x0100003b is 11 above kF1, hence F12.
    name = "F" + std::to_string(key - kF1 + 1);
  } else if (key > 0x20 && key < 0x7f) {
    // Printable ASCII stands for itself; 0x20 is left to the table, because a bare space could not
    // be seen.
    name = std::string(1, static_cast<char>(key));
  } else {
    for (const Named& k : kKeys)
      if (k.key == key) name = k.name;
  }
  // An unknown key loses its modifiers too, so the text is the same for all such codes.
  if (name.empty()) return "an unnamed key";
  std::string out;
  if (code & kMeta) out += "Meta+";
  if (code & kControl) out += "Ctrl+";
  if (code & kAlt) out += "Alt+";
  if (code & kShift) out += "Shift+";
  // Keypad keys other than Enter (which has a name of its own).
  if (code & kKeypad && key != 0x01000005) out += "Num+";
  return out + name;
}

std::string kde_keys_name(const std::vector<int32_t>& codes) {
  std::vector<std::string> names;
  // Duplicates are compared by name, not by code, so two unknown codes give "an unnamed key" once.
  // The order of first appearance is kept.
  for (int32_t code : codes)
    if (std::string name = kde_key_name(code); std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " or ") + name;
  return out;
}

}  // namespace dravo::hotkey::wayland
