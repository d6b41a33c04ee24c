// Shortcut texts and the chords they parse to. A text is modifier names and one key
// (its W3C `code`) joined by "+", such as "super+shift+Space". The validator refuses
// every key outside the bounded set a dictation binding may use. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace dravo::hotkey {

inline constexpr uint32_t kModAlt = 0x1;
inline constexpr uint32_t kModControl = 0x8;
inline constexpr uint32_t kModShift = 0x200;
inline constexpr uint32_t kModSuper = 0x2000;

struct Chord {
  uint32_t modifiers = 0;
  uint8_t key = 0;  // row of the key table (core/hotkey/x11/keys.h)

  uint32_t id() const { return (modifiers << 16) | key; }
  std::string_view code() const;  // the key's W3C code
  std::string display() const;    // canonical: "shift+control+alt+super+Space" order
  bool operator==(const Chord& o) const { return id() == o.id() && modifiers == o.modifiers && key == o.key; }
};

// The parser alone: any key of the table; the error is the parser's message.
Result<Chord, std::string> parse_shortcut(std::string_view text);

// Parse, then refuse keys other than letters, digits, F1-F12, Space, Enter and Tab,
// and any key but F1-F12 without Ctrl, Alt or Super. Errors are the sentences the
// settings show.
Result<Chord, std::string> parse_and_validate_dictate_shortcut(std::string_view text);

// Letters, digits, F1-F12, Space, Enter and Tab: the keys a dictation chord may use.
bool is_dictate_key(std::string_view code);

// Escape with no modifiers: the cancel gesture.
Chord escape_chord();

}  // namespace dravo::hotkey
