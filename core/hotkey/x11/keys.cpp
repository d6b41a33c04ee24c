/*
 * Translates between key names, the key numbers used by the hotkey logic and X keysyms, all from
 * one constant table. index_of_code turns a name into a row index, row turns that index back into
 * the full row, and key_for_keysym goes from an X keysym to a key number.
 */
#include "core/hotkey/x11/keys.h"

#include <X11/keysym.h>

#include <array>
#include <cctype>

#include "core/base/ascii.h"

namespace dravo::hotkey::keys {
namespace {

// A row's position is its index and the first match wins, so order matters. Keep to at most 256
// rows, or the index no longer fits in uint8_t. Letters are listed by their lower-case keysym, so
// XK_A finds nothing. XK_Alt_R and XK_ISO_Level3_Shift both give kAltRight, so Right Alt is still
// recognised on layouts where it acts as AltGr.
constexpr std::array kRows = std::to_array<KeyRow>({
    {"KeyA", 0, XK_a},
    {"KeyS", 1, XK_s},
    {"KeyD", 2, XK_d},
    {"KeyF", 3, XK_f},
    {"KeyH", 4, XK_h},
    {"KeyG", 5, XK_g},
    {"KeyZ", 6, XK_z},
    {"KeyX", 7, XK_x},
    {"KeyC", 8, XK_c},
    {"KeyV", 9, XK_v},
    {"KeyB", 11, XK_b},
    {"KeyQ", 12, XK_q},
    {"KeyW", 13, XK_w},
    {"KeyE", 14, XK_e},
    {"KeyR", 15, XK_r},
    {"KeyY", 16, XK_y},
    {"KeyT", 17, XK_t},
    {"KeyO", 31, XK_o},
    {"KeyU", 32, XK_u},
    {"KeyI", 34, XK_i},
    {"KeyP", 35, XK_p},
    {"KeyL", 37, XK_l},
    {"KeyJ", 38, XK_j},
    {"KeyK", 40, XK_k},
    {"KeyN", 45, XK_n},
    {"KeyM", 46, XK_m},
    {"Digit1", 18, XK_1},
    {"Digit2", 19, XK_2},
    {"Digit3", 20, XK_3},
    {"Digit4", 21, XK_4},
    {"Digit6", 22, XK_6},
    {"Digit5", 23, XK_5},
    {"Digit9", 25, XK_9},
    {"Digit7", 26, XK_7},
    {"Digit8", 28, XK_8},
    {"Digit0", 29, XK_0},
    {"F1", 122, XK_F1},
    {"F2", 120, XK_F2},
    {"F3", 99, XK_F3},
    {"F4", 118, XK_F4},
    {"F5", 96, XK_F5},
    {"F6", 97, XK_F6},
    {"F7", 98, XK_F7},
    {"F8", 100, XK_F8},
    {"F9", 101, XK_F9},
    {"F10", 109, XK_F10},
    {"F11", 103, XK_F11},
    {"F12", 111, XK_F12},
    {"Enter", kReturn, XK_Return},
    {"Space", kSpace, XK_space},
    {"Tab", kTab, XK_Tab},
    {"Escape", kEscape, XK_Escape},
    {"NumpadEnter", kNumpadEnter, XK_KP_Enter},
    {"Backspace", 51, XK_BackSpace},
    {"Delete", 117, XK_Delete},
    {"Home", 115, XK_Home},
    {"End", 119, XK_End},
    {"PageUp", 116, XK_Page_Up},
    {"PageDown", 121, XK_Page_Down},
    {"ArrowLeft", 123, XK_Left},
    {"ArrowRight", 124, XK_Right},
    {"ArrowDown", 125, XK_Down},
    {"ArrowUp", 126, XK_Up},
    {"Minus", 27, XK_minus},
    {"Equal", 24, XK_equal},
    {"BracketLeft", 33, XK_bracketleft},
    {"BracketRight", 30, XK_bracketright},
    {"Backslash", 42, XK_backslash},
    {"Semicolon", 41, XK_semicolon},
    {"Quote", 39, XK_apostrophe},
    {"Comma", 43, XK_comma},
    {"Period", 47, XK_period},
    {"Slash", 44, XK_slash},
    {"Backquote", 50, XK_grave},
    // Named so that a shortcut text with them is refused as an unsupported key.
    {"F13", 105, XK_F13},
    {"F14", 107, XK_F14},
    {"F15", 113, XK_F15},
    {"F16", 106, XK_F16},
    {"F17", 64, XK_F17},
    {"F18", 79, XK_F18},
    {"F19", 80, XK_F19},
    {"F20", 90, XK_F20},
    // Modifiers: seen by the key tap, never the key of a chord.
    {"", kControl, XK_Control_L},
    {"", kControlRight, XK_Control_R},
    {"", kShift, XK_Shift_L},
    {"", kShiftRight, XK_Shift_R},
    {"", kAlt, XK_Alt_L},
    {"", kAltRight, XK_Alt_R},
    {"", kAltRight, XK_ISO_Level3_Shift},
    {"", kSuper, XK_Super_L},
    {"", kSuperRight, XK_Super_R},
    {"", kCapsLock, XK_Caps_Lock},
    {"", kFn, 0},
});

bool same_code(std::string_view a, std::string_view b) { return ascii::equal_ignoring_case(a, b); }

}  // namespace

std::optional<uint8_t> index_of_code(std::string_view code) {
  // Modifier rows have an empty name, so an empty code would otherwise match the first of them.
  if (code.empty()) return std::nullopt;
  for (size_t i = 0; i < kRows.size(); ++i)
    if (same_code(kRows[i].code, code)) return static_cast<uint8_t>(i);
  return std::nullopt;
}

// An index beyond the table makes at throw std::out_of_range.
const KeyRow& row(uint8_t index) { return kRows.at(index); }

uint16_t key_for_keysym(uint32_t keysym) {
  // The Fn row carries keysym 0, so without this check a key with no keysym would be taken for Fn.
  if (keysym == 0) return kUnknownKey;
  for (const auto& r : kRows)
    if (r.keysym == keysym) return r.key;
  return kUnknownKey;
}

// Relies on the modifier numbers lying in one range from kSuperRight to kFn; a new modifier needs
// a number inside it, and other keys must stay outside.
bool is_modifier(uint16_t key) { return key >= kSuperRight && key <= kFn; }

}  // namespace dravo::hotkey::keys
