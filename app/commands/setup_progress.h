// The pure steps of the setup progress commands, for their tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "asr/included_downloads.h"

namespace dravo::commands {

// Whether the model-download screen is skipped: at least one included row ready and
// every row ready or unavailable. No rows, or no download state, is not skipped.
bool models_screen_skipped(const std::optional<asr::included::Rows>& rows);

// The name to greet with: the first whitespace-separated word (after the first comma,
// when the name holds one), in its stored form (at most 40 characters); none for none.
std::optional<std::string> first_name(std::string_view full_name);

}  // namespace dravo::commands
