// The desktop's global shortcuts on Wayland, over one GlobalShortcuts portal session kept
// for the whole run: every chord the application registers (the dictation chord,
// clean-to-Markdown, re-paste, the meeting shortcut) and the hold key become portal
// shortcuts of that session, each press and release reaching its handler.
//
// A shortcut's id comes from its chord or key, so the same settings find the desktop's
// bindings of an earlier run (no dialog) and a changed setting binds the one new id.
// The session is opened with every shortcut the settings name at once, so the desktop
// asks once. Escape (with or without a modifier) and chords without one are never bound
// through the portal (bound for good, the key would be taken from every application): they go to
// `inner` (the X display's grabs, which reach XWayland windows), or fail without one.
//
// Handlers run on the portal's thread and must return quickly. Safe for concurrent use.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/hotkey/wayland/global_shortcuts_portal.h"
#include "core/hotkey/x11/global_shortcuts.h"

namespace dravo::hotkey::wayland {

// "chord:control+alt+KeyD".
std::string portal_shortcut_id(const Chord& chord);
// The XDG shortcut form the portal takes as a preferred trigger: "CTRL+ALT+d".
std::string portal_trigger(const Chord& chord);
// Whether a chord may be bound through the portal: not Escape in any form, and with Ctrl,
// Alt or Super unless it is F1-F12.
bool portal_bindable(const Chord& chord);

class PortalShortcuts final : public GlobalShortcuts {
 public:
  // The desktop's name for a chord's shortcut ("Dictate", "Paste the last dictation again").
  using Describe = std::function<std::string(const Chord&)>;

  // Opens the session and binds `initial` (ids as `portal_shortcut_id` makes them, and
  // the hold key's). Fails with the portal's reason when there is none or it refuses.
  static Result<std::shared_ptr<PortalShortcuts>, std::string> open(std::vector<PortalShortcut> initial,
                                                                    std::shared_ptr<GlobalShortcuts> inner,
                                                                    Describe describe, PortalOptions options = {});

  ~PortalShortcuts() override;

  Status<std::string> register_chord(const Chord& chord, ChordHandler handler) override;
  Status<std::string> unregister_chord(const Chord& chord) override;

  // A shortcut with an id of its own (the hold key), bound like a chord's.
  Status<std::string> register_shortcut(const PortalShortcut& shortcut, ChordHandler handler);
  void unregister_shortcut(const std::string& id);

  // The ids the desktop holds for this session (each with a key), the desktop's words for
  // their keys, and the ids it gave no key.
  std::vector<std::string> bound() const;
  std::vector<BoundShortcut> triggers() const;
  std::vector<std::string> unbound() const;

 private:
  PortalShortcuts(std::shared_ptr<GlobalShortcuts> inner, Describe describe)
      : inner_(std::move(inner)), describe_(std::move(describe)) {}
  void dispatch(const std::string& id, HotkeyEdge edge);
  Status<std::string> add(const PortalShortcut& shortcut, ChordHandler handler);

  std::shared_ptr<GlobalShortcuts> inner_;
  Describe describe_;
  std::unique_ptr<GlobalShortcutsPortal> portal_;
  mutable std::mutex mu_;
  std::map<std::string, PortalShortcut> known_;   // every shortcut asked of the desktop this run
  std::map<std::string, ChordHandler> handlers_;  // the registered ones
  std::set<uint32_t> inner_chords_;               // chords given to `inner`
  std::mutex bind_mu_;                            // one bind at a time
};

}  // namespace dravo::hotkey::wayland
