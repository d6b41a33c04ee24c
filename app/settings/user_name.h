// Saving the user's name: the stored form (trimmed, at most 40 characters), optionally
// kept as written by clean-up too, then the meeting transcripts' owner label.
#pragma once

#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "core/base/result.h"

namespace dravo::app::settings {

// Fails with the write gate's refusal or the save's error; the live settings then stay
// as they were and the owner label is not touched.
Status<std::string> save_user_name(AppState& state, std::string_view name, bool keep_as_written);

}  // namespace dravo::app::settings
