// GlobalShortcuts: chords registered for the whole desktop, each with a handler told of
// every press and release (autorepeat is filtered: one press, one release). Handlers
// run on the shortcut layer's own thread and must return quickly.
// Safe for concurrent use without external synchronization.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/x11/chord.h"

namespace dravo::hotkey {

using ChordHandler = std::function<void(HotkeyEdge edge)>;  // Pressed or Released
// Also told the window that had the keyboard focus at the edge, when the layer can tell.
using FocusChordHandler = std::function<void(HotkeyEdge edge, std::optional<uint64_t> focus)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the chord is taken (by another application or another registration).
  virtual Status<std::string> register_chord(const Chord& chord, ChordHandler handler) = 0;
  // The same, with the focus at each edge; a layer that cannot tell passes none.
  virtual Status<std::string> register_chord_with_focus(const Chord& chord, FocusChordHandler handler) {
    return register_chord(chord, [handler = std::move(handler)](HotkeyEdge edge) { handler(edge, std::nullopt); });
  }
  // Fails when the chord is not registered.
  virtual Status<std::string> unregister_chord(const Chord& chord) = 0;
};

}  // namespace dravo::hotkey
