// The meeting row's states at the end of a recording: the seal, written as soon as the
// recording is over (how it ended), and the final row after the post-stop passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/meeting/base/meeting_trace.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting_records/records.h"

namespace dravo::meeting {

// Sealed with the stop cause's ending; without a cause the meeting was stopped.
MeetingState sealed_state(const std::optional<MeetingOutcome>& stop_cause);
// "complete", or interrupted when the stop cause is an interruption.
MeetingState final_state(const std::optional<MeetingOutcome>& stop_cause);

// Sets the row's tracks, duration, end time and state in one edit.
MeetingResult<MeetingRecord> seal_row(MeetingStore& store, std::string_view meeting_id,
                                      const std::vector<AudioTrackRef>& tracks, uint64_t duration_ms,
                                      uint64_t ended_at_unix_ms, MeetingState state);

}  // namespace dravo::meeting
