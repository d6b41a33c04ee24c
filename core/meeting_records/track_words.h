// The words a meeting track goes by: the file stem and log word ("mic", "system"), used
// in file names, thread names, trace lines and log fields.
#pragma once

#include <string_view>

#include "core/meeting_records/records.h"

namespace dravo::meeting {

constexpr std::string_view track_stem(SpoolTrack track) { return track == SpoolTrack::Microphone ? "mic" : "system"; }

// "microphone" or "system": the JSON word of the spool manifest and of stored rows.
constexpr std::string_view track_json_word(SpoolTrack track) {
  return track == SpoolTrack::Microphone ? "microphone" : "system";
}

}  // namespace dravo::meeting
