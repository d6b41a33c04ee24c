// The user's name: stored in its trimmed, shortened form and given to the meeting
// timeline, whose microphone speaker it labels ("Me" when none).
#pragma once

#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "core/base/result.h"

namespace dravo::app::settings {

// Saves `stored_user_name(name)`; once saved, the owner label follows. The gate's or
// the save's text on failure (nothing changes then).
Status<std::string> save_user_name(AppState& state, std::string_view name);

}  // namespace dravo::app::settings
