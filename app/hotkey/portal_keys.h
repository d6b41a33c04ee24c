// The dictation keys through the desktop's GlobalShortcuts portal, when the session probe
// chooses it (a Wayland desktop whose portal offers the interface): one portal session
// for the run, opened with every shortcut the settings name (the dictation chord,
// clean-to-Markdown, re-paste, the meeting shortcut and the hold key) so the desktop
// asks once. The bindings and settings commands then register through it as through the
// X display's grabs; the Escape cancel stays on `x11` (XWayland windows only).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/hotkey/notice.h"
#include "core/hotkey/wayland/portal_shortcuts.h"

#include "app/state/app_state.h"

namespace dravo::app::hotkey {

// The shortcuts the settings name, in the order above; invalid or empty settings are left out.
std::vector<dravo::hotkey::wayland::PortalShortcut> portal_shortcuts_of(const AppState& app);

// The hold key's portal shortcut for the setting `key` on this desktop (see
// `portal_hold_key`: Numpad Enter on KDE for a modifier).
dravo::hotkey::wayland::PortalShortcut portal_hold_shortcut(config::HoldToTalkKey key);

// The desktop's name for a chord: the setting it is, by the settings now.
std::string portal_description(const AppState& app, const dravo::hotkey::Chord& chord);

// The push-to-talk warning when the desktop bound the session but gave the hold key or the
// dictation shortcut no key (`unbound` ids; their descriptions from `wanted`); none when
// both have keys.
std::optional<std::string> unbound_keys_warning(const std::vector<dravo::hotkey::wayland::PortalShortcut>& wanted,
                                                const std::vector<std::string>& unbound);

// How the keys reach Dravo with `shortcuts` as the key layer (see DesktopKeys); `wayland`
// whether the session is a Wayland one, `current_desktop` XDG_CURRENT_DESKTOP.
DesktopKeys desktop_keys_of(const AppState& app, const std::shared_ptr<dravo::hotkey::GlobalShortcuts>& shortcuts,
                            bool wayland, std::string_view current_desktop);

// Opens the session. When the desktop gave the dictation keys none (a refusal, or the hold
// key and the dictation shortcut without a key) the push-to-talk warning (the
// hold_key_inactive attention item) says what the user can do, and `notify`, when given (a
// start in the background, with no window to show the item), sends one desktop notice.
// On a refusal the caller keeps `x11`.
Result<std::shared_ptr<dravo::hotkey::wayland::PortalShortcuts>, std::string> open_portal_keys(
    AppState& app, std::shared_ptr<dravo::hotkey::GlobalShortcuts> x11,
    std::function<void(const dravo::hotkey::Notice&)> notify = {}, dravo::hotkey::wayland::PortalOptions options = {});

}  // namespace dravo::app::hotkey
