// An in-memory GlobalShortcuts for tests: `press` and `release` call the handler of a
// registered chord on the caller's thread; a chord can be made to refuse registration.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "core/hotkey/x11/global_shortcuts.h"

namespace dravo::hotkey {

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  Status<std::string> register_chord(const Chord& chord, ChordHandler handler) override;
  Status<std::string> unregister_chord(const Chord& chord) override;

  void refuse(const Chord& chord, std::string why);
  bool registered(const Chord& chord) const;
  // False when the chord has no handler.
  bool press(const Chord& chord);
  bool release(const Chord& chord);

 private:
  bool fire(const Chord& chord, HotkeyEdge edge);

  mutable std::mutex mu_;
  std::map<uint32_t, ChordHandler> handlers_;
  std::map<uint32_t, std::string> refused_;
};

}  // namespace dravo::hotkey
