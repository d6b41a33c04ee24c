// The one table of keys that key input knows: each row ties a W3C `code` name (as
// shortcut texts write keys), the key code the decision logic uses (the ANSI virtual
// key codes its tables were first written in, so that modifier groups and the hold keys
// keep their familiar numbers) and the X key symbol the X11 layers see. Keys outside
// the table arrive as `kUnknownKey`, which still counts as "another key" for the hold-to-talk session.
// Pure data; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravo::hotkey::keys {

inline constexpr uint16_t kReturn = 36;
inline constexpr uint16_t kTab = 48;
inline constexpr uint16_t kSpace = 49;
inline constexpr uint16_t kEscape = 53;
inline constexpr uint16_t kSuperRight = 54;
inline constexpr uint16_t kSuper = 55;
inline constexpr uint16_t kShift = 56;
inline constexpr uint16_t kCapsLock = 57;
inline constexpr uint16_t kAlt = 58;
inline constexpr uint16_t kControl = 59;
inline constexpr uint16_t kShiftRight = 60;
inline constexpr uint16_t kAltRight = 61;
inline constexpr uint16_t kControlRight = 62;
inline constexpr uint16_t kFn = 63;
inline constexpr uint16_t kNumpadEnter = 76;
inline constexpr uint16_t kUnknownKey = 0xFFFF;

struct KeyRow {
  std::string_view code;  // W3C UI Events `code`; empty for keys no chord can name
  uint16_t key;           // decision-logic key code
  uint32_t keysym;        // X key symbol at level 0; 0 when X has none (Fn)
};

// Row index of a W3C code (case-insensitive); the chord's 8-bit key code is this index.
std::optional<uint8_t> index_of_code(std::string_view code);
const KeyRow& row(uint8_t index);
// Decision-logic key code of an X key symbol; kUnknownKey when not in the table.
uint16_t key_for_keysym(uint32_t keysym);
bool is_modifier(uint16_t key);

}  // namespace dravo::hotkey::keys
