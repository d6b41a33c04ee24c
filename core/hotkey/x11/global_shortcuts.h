// GlobalShortcuts: chords registered for the whole desktop, each with a handler told of
// every press and release (autorepeat is filtered: one press, one release). Handlers
// run on the shortcut layer's own thread and must return quickly.
// Safe for concurrent use without external synchronization.
#pragma once

#include <functional>
#include <string>

#include "core/base/result.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/x11/chord.h"

namespace dravo::hotkey {

using ChordHandler = std::function<void(HotkeyEdge edge)>;  // Pressed or Released

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the chord is taken (by another application or another registration).
  virtual Status<std::string> register_chord(const Chord& chord, ChordHandler handler) = 0;
  // Fails when the chord is not registered.
  virtual Status<std::string> unregister_chord(const Chord& chord) = 0;
};

}  // namespace dravo::hotkey
