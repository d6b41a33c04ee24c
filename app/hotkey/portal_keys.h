// The dictation keys through the desktop's GlobalShortcuts portal, when the session probe
// chooses it (a Wayland desktop whose portal offers the interface): one portal session
// for the run, opened with every shortcut the settings name (the dictation chord,
// clean-to-Markdown, re-paste, the meeting shortcut and the hold key) so the desktop
// asks once. The bindings and settings commands then register through it as through the
// X display's grabs; the Escape cancel stays on `x11` (XWayland windows only).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/hotkey/wayland/portal_shortcuts.h"

namespace dravo::app {
class AppState;
}

namespace dravo::app::hotkey {

// The shortcuts the settings name, in the order above; invalid or empty settings are left out.
std::vector<dravo::hotkey::wayland::PortalShortcut> portal_shortcuts_of(const AppState& app);

// The desktop's name for a chord: the setting it is, by the settings now.
std::string portal_description(const AppState& app, const dravo::hotkey::Chord& chord);

// Opens the session. On a refusal the push-to-talk warning (the hold_key_inactive
// attention item) says what the user can do, and the caller keeps `x11`.
Result<std::shared_ptr<dravo::hotkey::wayland::PortalShortcuts>, std::string> open_portal_keys(
    AppState& app, std::shared_ptr<dravo::hotkey::GlobalShortcuts> x11,
    dravo::hotkey::wayland::PortalOptions options = {});

}  // namespace dravo::app::hotkey
