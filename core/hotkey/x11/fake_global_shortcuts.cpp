/*
 * Keeps handlers and refusals in two maps keyed by Chord::id(), both guarded by `mu_`.
 * Registration looks at refusals first, then at duplicates; a press or release finds the handler
 * and runs it on the caller's thread.
 */
#include "core/hotkey/x11/fake_global_shortcuts.h"

namespace dravo::hotkey {

Status<std::string> FakeGlobalShortcuts::register_chord(const Chord& chord, ChordHandler handler) {
  std::lock_guard lock(mu_);
  if (auto it = refused_.find(chord.id()); it != refused_.end()) return Err(it->second);
  if (handlers_.count(chord.id())) return Err(std::string("the chord is already registered"));
  handlers_[chord.id()] = std::move(handler);
  return {};
}

Status<std::string> FakeGlobalShortcuts::unregister_chord(const Chord& chord) {
  std::lock_guard lock(mu_);
  if (handlers_.erase(chord.id()) == 0) return Err(std::string("the chord is not registered"));
  return {};
}

// Affects later registrations only: a handler already stored stays and still fires.
void FakeGlobalShortcuts::refuse(const Chord& chord, std::string why) {
  std::lock_guard lock(mu_);
  refused_[chord.id()] = std::move(why);
}

bool FakeGlobalShortcuts::registered(const Chord& chord) const {
  std::lock_guard lock(mu_);
  return handlers_.count(chord.id()) > 0;
}

bool FakeGlobalShortcuts::fire(const Chord& chord, HotkeyEdge edge) {
  // A copy is called after the lock is released, so a handler may register or unregister chords
  // without deadlock.
  ChordHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(chord.id());
    if (it == handlers_.end()) return false;
    handler = it->second;
  }
  handler(edge);
  return true;
}

bool FakeGlobalShortcuts::press(const Chord& chord) { return fire(chord, HotkeyEdge::Pressed); }
bool FakeGlobalShortcuts::release(const Chord& chord) { return fire(chord, HotkeyEdge::Released); }

}  // namespace dravo::hotkey
