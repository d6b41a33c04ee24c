/*
 * Shares one portal session among the application's chords and its hold key, and passes chords the
 * portal should not have to an inner layer. Two maps carry the state: known_ holds the shortcuts
 * the session was asked to bind, handlers_ those in use now. Registering a known shortcut just
 * adds a handler, while a new one makes add() bind the whole set again. Edges come back through
 * dispatch(), which finds the handler by id. bind_mu_ is taken before mu_, and mu_ is not held
 * across a bind.
 */
#include "core/hotkey/wayland/portal_shortcuts.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/base/log.h"

namespace dravo::hotkey::wayland {

namespace {

constexpr std::string_view kTarget = "dravo_core::hotkey::portal";

// Tests the shape only, an F and one or two digits: "F9" and "F12" pass, "F" and "F123" do not.
bool function_key(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return false;
  for (char c : code.substr(1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string portal_shortcut_id(const Chord& chord) { return "chord:" + chord.display(); }

// Shift+Control+KeyV gives "SHIFT+CTRL+v" and Control+Digit1 gives "CTRL+1". The size checks keep
// longer codes that begin with "Key" or "Digit" out of the one-character cases.
std::string portal_trigger(const Chord& chord) {
  std::string out;
  if (chord.modifiers & kModShift) out += "SHIFT+";
  if (chord.modifiers & kModControl) out += "CTRL+";
  if (chord.modifiers & kModAlt) out += "ALT+";
  if (chord.modifiers & kModSuper) out += "LOGO+";
  const std::string_view code = chord.code();
  if (code.size() == 4 && code.substr(0, 3) == "Key") {
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(code[3])));
  } else if (code.size() == 6 && code.substr(0, 5) == "Digit") {
    out += code[5];
  } else if (code == "Space") {
    out += "space";
  } else if (code == "Enter") {
    out += "Return";
  } else {
    out += code;  // F1-F12, Tab: the keysym names are the codes
  }
  return out;
}

bool portal_bindable(const Chord& chord) {
  if (chord.code() == "Escape") return false;  // the cancel: held only while recording
  // Shift alone does not count: Shift+KeyD would take a capital letter from typing. Shift+F9 still
  // passes through the test below.
  if (chord.modifiers & (kModControl | kModAlt | kModSuper)) return true;
  return function_key(chord.code());
}

Result<std::shared_ptr<PortalShortcuts>, std::string> PortalShortcuts::open(std::vector<PortalShortcut> initial,
                                                                            std::shared_ptr<GlobalShortcuts> inner,
                                                                            Describe describe, PortalOptions options) {
  std::shared_ptr<PortalShortcuts> self(new PortalShortcuts(std::move(inner), std::move(describe)));
  // A shared pointer in the handler would make a cycle, as the object owns the portal and the
  // portal the handler, and neither would be freed.
  PortalShortcuts* raw = self.get();  // the portal is dropped first in the destructor
  auto portal = GlobalShortcutsPortal::open(
      initial, [raw](const std::string& id, HotkeyEdge edge) { raw->dispatch(id, edge); }, options);
  if (!portal) return Err(portal.error());
  {
    // The portal can already call dispatch() from its own thread by now, so the maps need the
    // lock.
    std::lock_guard lock(self->mu_);
    for (auto& s : initial) self->known_[s.id] = std::move(s);
  }
  self->portal_ = std::move(*portal);
  log::info(kTarget, "the desktop's shortcut portal serves the dictation keys",
            {{"bound", static_cast<uint64_t>(self->portal_->bound().size())}});
  return self;
}

// Ends the portal's calls into dispatch() while the mutex and the maps still exist.
PortalShortcuts::~PortalShortcuts() { portal_.reset(); }

void PortalShortcuts::dispatch(const std::string& id, HotkeyEdge edge) {
  ChordHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return;  // bound earlier, not in use now
    // Copied so that it runs without mu_, which lets a handler unregister a shortcut without a
    // deadlock. It also means a handler can still run once just after it was unregistered.
    handler = it->second;
  }
  handler(edge);
}

Status<std::string> PortalShortcuts::add(const PortalShortcut& shortcut, ChordHandler handler) {
  // One add at a time: two at once would each build `wanted` without the other's shortcut, and the
  // later bind would leave one out.
  std::lock_guard bind(bind_mu_);
  std::vector<PortalShortcut> wanted;
  bool have = false;
  {
    std::lock_guard lock(mu_);
    // A second handler for an id is refused and does not replace the first; unregister it before
    // registering anew.
    if (handlers_.count(shortcut.id)) return Err(std::string("that shortcut is already registered"));
    have = known_.count(shortcut.id) > 0;
    if (!have) {
      for (const auto& [id, s] : known_) wanted.push_back(s);
      wanted.push_back(shortcut);
    }
  }
  if (!have) {
    // A changed setting: the session binds the new shortcut beside the ones it has.
    if (auto bound = portal_->rebind(wanted); !bound) {
      log::warn(kTarget, "the desktop did not bind a changed shortcut", {{"id", shortcut.id}, {"err", bound.error()}});
      return Err(bound.error());
    }
    // A bind can succeed and still leave a shortcut without a key, so the new id is looked up
    // among the bound ones.
    const auto held = portal_->bound();
    if (std::find(held.begin(), held.end(), shortcut.id) == held.end()) {
      log::warn(kTarget, "the desktop gave a changed shortcut no key", {{"id", shortcut.id}});
      return Err("the desktop did not bind the shortcut \"" + shortcut.id + "\"");
    }
  }
  std::lock_guard lock(mu_);
  // Recorded only after the bind worked, so a shortcut that failed is asked for again at the next
  // try.
  known_[shortcut.id] = shortcut;
  handlers_[shortcut.id] = std::move(handler);
  return {};
}

Status<std::string> PortalShortcuts::register_chord(const Chord& chord, ChordHandler handler) {
  if (!portal_bindable(chord)) {
    if (!inner_)
      return Err(fmt::format("the desktop's shortcut portal does not take {} without a modifier", chord.display()));
    auto done = inner_->register_chord(chord, std::move(handler));
    if (done) {
      std::lock_guard lock(mu_);
      // Noted only on success, so that unregister_chord sends this chord back to the inner layer.
      inner_chords_.insert(chord.id());
    }
    return done;
  }
  PortalShortcut shortcut{portal_shortcut_id(chord), describe_ ? describe_(chord) : chord.display(),
                          portal_trigger(chord)};
  return add(shortcut, std::move(handler));
}

Status<std::string> PortalShortcuts::unregister_chord(const Chord& chord) {
  {
    std::lock_guard lock(mu_);
    if (inner_chords_.erase(chord.id()) > 0) {
      if (inner_) return inner_->unregister_chord(chord);
      return {};
    }
    // known_ keeps the shortcut, so registering the chord again needs no bind and later binds
    // still include it.
    if (handlers_.erase(portal_shortcut_id(chord)) > 0) return {};
  }
  // Reached by an unbindable chord that was not registered through this object; the inner layer
  // decides what that means.
  if (!portal_bindable(chord) && inner_) return inner_->unregister_chord(chord);
  return Err(std::string("that shortcut is not registered"));
}

Status<std::string> PortalShortcuts::register_shortcut(const PortalShortcut& shortcut, ChordHandler handler) {
  return add(shortcut, std::move(handler));
}

void PortalShortcuts::unregister_shortcut(const std::string& id) {
  // An unknown id is ignored.
  std::lock_guard lock(mu_);
  handlers_.erase(id);
}

std::vector<std::string> PortalShortcuts::bound() const { return portal_->bound(); }
std::vector<BoundShortcut> PortalShortcuts::triggers() const { return portal_->triggers(); }
std::vector<std::string> PortalShortcuts::unbound() const { return portal_->unbound(); }

}  // namespace dravo::hotkey::wayland
