// The release-notes seen marker of the updater record: the version rule the marker
// and the announcements use, and the step that moves the marker forward. Pure
// functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/state/updater_state.h"

namespace dravo::app::updater {

// An X.Y.Z version: exactly three dot-separated pieces, each non-empty ASCII digits
// that fit 64 bits (leading zeros accepted); none otherwise.
std::optional<std::array<uint64_t, 3>> parse_xyz(std::string_view text);

// True only when `recorded` is present, both are X.Y.Z versions and `recorded` is at
// least `version`.
bool at_least(const std::optional<std::string>& recorded, std::string_view version);

// Moves `seen_notes_version` to `version` when it is an X.Y.Z version the marker does
// not already cover; a malformed recorded value is replaced. Does not write the file.
void record_seen(UpdaterState& state, std::string_view version);

}  // namespace dravo::app::updater
