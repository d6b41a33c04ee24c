// The bindings registered at start-up: the dictate binding is required (an invalid
// setting falls back to the default chord); the clean-to-Markdown, hold-to-talk and
// re-paste bindings fail soft, each logged and left off for the session.
#pragma once

#include <functional>
#include <string>

#include "app/hotkey/bindings.h"

namespace dravo::app::hotkey {

// Needs `state.events`, `state.coordinator`, `state.probe` and `state.hold_alive`. Fails
// only when the dictate source cannot start.
Status<std::string> start_bindings(HotkeyState& state, const BindingContext& ctx, std::function<void()> repaste_press);

}  // namespace dravo::app::hotkey
