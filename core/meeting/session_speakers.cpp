/*
 * Stores one speaker row, reads it back and publishes it on the session bus, so listeners see what
 * the store holds.
 */
#include "core/meeting/session_speakers.h"

#include "core/base/log.h"

namespace dravo::meeting {

void write_speaker_row(MeetingStore& store, SessionBus& bus, SpeakerAssignment row,
                       const MeetingStore::CarrySpeaker& carry) {
  if (auto written = store.insert_speakers_carrying({row}, carry); !written) {
    log::error("dravo_core::meeting", "a speaker row could not be written", {{"error", written.error().to_string()}});
  } else if (auto stored = store.speakers(row.meeting_id)) {
    // Publish the row as stored: a person's naming carried onto it included.
    for (const auto& s : *stored)
      if (s.local_id == row.local_id) row = s;
  }
  // Reached after a failed write or read as well; the row then goes out as the caller passed it.
  bus.publish({SessionEvent::Speaker{std::make_shared<const SpeakerAssignment>(std::move(row))}});
}

}  // namespace dravo::meeting
