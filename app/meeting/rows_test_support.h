// A stored meeting for the tests of the meeting views and edits: real LMDB files in a
// temporary data folder, opened through a meeting state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/meeting/state.h"
#include "app/meeting/state_test_support.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/notes.h"
#include "core/meeting/store/store_test_support.h"

namespace dravo::app::meeting::testing {

namespace dm = dravo::meeting;

// Builds rows by hand and writes them through the store that the meeting state opens, so tests
// read back what was really stored. A test usually calls add() for the meeting row, then lines()
// and speakers() with rows made for the same `id`, and checks the result through the stored_
// methods. Those read under `id` alone, so a row built for another meeting does not belong in
// their results. Failed writes are reported as test expectations and the test carries on.
inline dm::Attribution to(const std::string& speaker) { return dm::Attribution::attributed(speaker); }
inline dm::Attribution mic_provisional() { return dm::Attribution::provisional(dm::SpoolTrack::Microphone); }
inline dm::Attribution sys_provisional() { return dm::Attribution::provisional(dm::SpoolTrack::System); }

// A line of `meeting` spoken from `start_ms` to `end_ms` (16 samples a millisecond).
inline dm::Utterance line(const std::string& meeting, uint64_t seq, dm::Attribution who, std::string text,
                          uint64_t start_ms, uint64_t end_ms) {
  dm::Utterance u;
  u.id = {meeting, seq};
  // A provisional line keeps its own track; an attributed one is on the microphone only when its
  // speaker is exactly "mic", so to("s1") gives System. This reads `who`, so it must come before
  // the move below.
  u.track = who.kind == dm::Attribution::Kind::Provisional ? who.track
            : who.speaker == "mic"                         ? dm::SpoolTrack::Microphone
                                                           : dm::SpoolTrack::System;
  u.attribution = std::move(who);
  u.raw_text = text;
  u.text = std::move(text);
  u.samples = {start_ms * 16, end_ms * 16};
  u.host_ms = {start_ms, end_ms};
  // Derived from the samples set above: 250 to 1000 ms gives samples 4000 to 16000.
  u.slots = dm::slots_of(u.samples);
  return u;
}

inline dm::SpeakerAssignment speaker(const std::string& meeting, const std::string& id, uint64_t local_id) {
  dm::SpeakerAssignment row;
  row.meeting_id = meeting;
  row.speaker = id;
  row.local_id = local_id;
  return row;
}

struct StoredMeeting {
  TempDir dir;
  // Declared after `dir`, whose path it needs; members are destroyed in reverse, so the store and
  // state are released before the folder.
  std::shared_ptr<MeetingState> state = state_over(dir.path());
  std::shared_ptr<dm::MeetingStore> store;
  std::string id = dm::testing::id_at(1'700'000'000'000);

  StoredMeeting() {
    auto opened = state->meeting_store();
    EXPECT_TRUE(opened) << opened.error();
    if (opened) store = *opened;
  }
  // The meeting row: complete, notes written, unless `change` says otherwise.
  dm::MeetingRecord add(const std::function<void(dm::MeetingRecord&)>& change = {}) {
    dm::MeetingRecord record = dm::testing::row(id, 1'700'000'000'000);
    record.state = dm::MeetingState::complete();
    record.notes = dm::NotesState::Written;
    // Runs after the defaults, so a test can override any of them, and the returned record matches
    // the inserted row.
    if (change) change(record);
    EXPECT_TRUE(store->insert_meeting(record));
    return record;
  }
  void lines(const std::vector<dm::Utterance>& batch) { EXPECT_TRUE(store->write_utterance_batch(batch)); }
  void speakers(const std::vector<dm::SpeakerAssignment>& rows) { EXPECT_TRUE(store->insert_speakers(rows)); }
  std::vector<dm::Utterance> stored_lines() { return store->utterances(id).value(); }
  std::vector<dm::SpeakerAssignment> stored_speakers() { return store->speakers(id).value(); }
  std::vector<dm::ActionItem> stored_items() { return store->action_items(id).value(); }
};

}  // namespace dravo::app::meeting::testing
