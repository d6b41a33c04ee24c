// The settings view: the JSON object that `get_settings` and every command that
// changes a setting reply with, so the page shows what the system holds.
//
// Built from the live settings, the warnings of `AppState`, the chosen speech model
// and, when push-to-talk is managed, which of its bindings are active. Facts this
// build cannot read yet are written as unknown (null): the stored-key flags and
// `ownServerKeySet`; the launch-at-login state is the stored one. Safe to call from
// any thread; it takes the settings lock only to copy.
#pragma once

#include <string>

#include "app/commands/managed_states.h"
#include "app/state/app_state.h"
#include "core/base/result.h"

namespace dravo::app::settings {

// The view as JSON text, or the error text that ends it.
Result<std::string, std::string> settings_snapshot(const commands::ManagedStates& states, const AppState& state);

}  // namespace dravo::app::settings
