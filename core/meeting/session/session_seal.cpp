/*
 * Maps a recording's stop cause to the row's state at the seal and after the last passes, and
 * writes the seal into the row.
 */
#include "core/meeting/session/session_seal.h"

namespace dravo::meeting {

MeetingState sealed_state(const std::optional<MeetingOutcome>& stop_cause) {
  if (stop_cause) {
    if (auto* c = std::get_if<MeetingOutcome::Completed>(&stop_cause->value)) return MeetingState::sealed(c->reason);
    if (auto* i = std::get_if<MeetingOutcome::Interrupted>(&stop_cause->value)) return MeetingState::sealed(i->reason);
  }
  // Also reached by a cause that is neither Completed nor Interrupted.
  return MeetingState::sealed(CompletionReason::Stopped);
}

MeetingState final_state(const std::optional<MeetingOutcome>& stop_cause) {
  if (stop_cause) {
    // A Completed cause falls through: DurationCap is named in the seal, but the final row just
    // says complete.
    if (auto* i = std::get_if<MeetingOutcome::Interrupted>(&stop_cause->value))
      return MeetingState::interrupted(i->reason);
  }
  return MeetingState::complete();
}

MeetingResult<MeetingRecord> seal_row(MeetingStore& store, std::string_view meeting_id,
                                      const std::vector<AudioTrackRef>& tracks, uint64_t duration_ms,
                                      uint64_t ended_at_unix_ms, MeetingState state) {
  // Edits the stored row in place, so fields not set here, such as the title, keep their values.
  return store.update_meeting(meeting_id, [&](MeetingRecord& row) {
    row.tracks = tracks;
    row.duration_ms = duration_ms;
    row.ended_at_unix_ms = ended_at_unix_ms;
    row.state = state;
  });
}

}  // namespace dravo::meeting
