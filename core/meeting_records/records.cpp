/*
 * Builds a system speaker's id and the speaker row a track starts with, keeping local id 0 for the
 * microphone and n + 1 for system speaker n.
 */
#include "core/meeting_records/records.h"

namespace dravo::meeting {

std::string system_speaker_id(uint32_t n) { return "sys-" + std::to_string(n); }

SpeakerAssignment SpeakerAssignment::for_track(std::string meeting_id, SpoolTrack track) {
  SpeakerAssignment s;
  s.meeting_id = std::move(meeting_id);
  s.local_id = track == SpoolTrack::Microphone ? 0 : system_speaker_local_id(0);
  s.speaker = track == SpoolTrack::Microphone ? "mic" : system_speaker_id(0);
  s.retention = SpeakerRetention::PerSession;
  return s;
}

}  // namespace dravo::meeting
