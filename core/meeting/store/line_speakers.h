// A meeting's lines as the meeting list counts them; below both the meeting store
// (meeting_store.h) and its "line_speakers" table (meeting_store_tally.h).
#pragma once

#include <cstdint>
#include <vector>

#include "core/meeting_records/transcript.h"

namespace dravo::meeting {

// What the meeting list takes from a meeting's lines: how many there are, the distinct
// speaker ids they name and whether a provisional microphone line is among them. Who
// speaks, not when: the lines' order never matters here.
struct LineSpeakers {
  uint64_t lines = 0;
  std::vector<SpeakerId> named;  // ascending
  bool provisional_microphone = false;
  static LineSpeakers of(const std::vector<Utterance>& lines);
  bool operator==(const LineSpeakers&) const = default;
};

}  // namespace dravo::meeting
