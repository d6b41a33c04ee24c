// The hold key on a desktop whose shortcut portal serves the dictation keys: one portal
// shortcut of its own id ("hold:right_ctrl"), its press sent as a Dictate press and its
// release as the end of the hold (in toggle mode too), as a compositor binding's
// `--ptt press` and `--ptt release` are; the portal's cancel shortcut, when the desktop
// bound it, cancels as `--ptt cancel` does. The desktop
// chooses the physical key (it may offer the setting's key as the preferred one); the
// portal shows no other keys, so a hold is never discarded for another key. A release
// that never comes is ended by the dictation watchdog. Each edge carries the window that
// `focus` tells focused as it arrives (none when it cannot tell), as the X hold key's do.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/enums.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/wayland/portal_shortcuts.h"
#include "core/hotkey/x11/hotkey_source.h"

namespace dravo::hotkey::wayland {

// The hold key's portal shortcut: id "hold:" and the key's log name, the key itself as
// the preferred trigger.
PortalShortcut hold_key_shortcut(config::HoldToTalkKey key);

// The hold key the portal binds for the setting `key` on `current_desktop`
// (XDG_CURRENT_DESKTOP). KDE takes a side's modifier for that modifier on either side,
// which every Ctrl (or Alt) shortcut holds for as long as the user takes, and ends it as
// a release when another key joins: nothing it reports tells a slow Ctrl+A or Ctrl+click
// from a hold. There the hold key is Numpad Enter, which no common shortcut holds.
config::HoldToTalkKey portal_hold_key(config::HoldToTalkKey key, std::string_view current_desktop);

// The cancel of a running dictation, bound for good through the portal with a chord of
// its own (Shift + Super + Backspace): Escape is never taken from other programs, and
// KDE keeps a closed session's keys, so a cancel bound only while recording would hold
// its key after all.
inline constexpr std::string_view kCancelShortcutId = "cancel";
PortalShortcut cancel_shortcut();

// A hold of a modifier hold key (Right Ctrl, Right Alt) released sooner than this is
// discarded: the desktop's trigger for it is the modifier on either side, so every
// shortcut with Ctrl or Alt presses and releases it.
inline constexpr std::chrono::milliseconds kModifierChordWindow{250};

class PortalHotkeySource : public HotkeySource {
 public:
  using Focus = std::function<std::optional<uint64_t>()>;
  PortalHotkeySource(std::shared_ptr<PortalShortcuts> portal, PortalShortcut shortcut, HotkeyRole role,
                     EventSender events, Focus focus = {});
  ~PortalHotkeySource() override;

  Status<HotkeyError> start() override;
  void stop() override;

 private:
  std::shared_ptr<PortalShortcuts> portal_;
  PortalShortcut shortcut_;
  HotkeyRole role_;
  EventSender events_;
  Focus focus_;
  bool registered_ = false;
  bool cancel_registered_ = false;
};

// The push-to-talk warning (the hold_key_inactive attention item) when the desktop would
// not bind the dictation keys.
std::string portal_refusal_warning(const std::string& reason);

}  // namespace dravo::hotkey::wayland
