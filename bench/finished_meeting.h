// What a finished meeting holds beside its row in the store benchmarks: notes, four
// far-side speakers and the user, six action items, three gaps and `lines` lines, the
// user saying every fifth.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/meeting/store/meeting_store.h"

namespace dravo::bench {

// Speaker numbers run from 0 to 3. The lines below pick theirs modulo this count, so each far-side
// line names a speaker inserted here.
inline constexpr uint32_t kFarSpeakers = 4;

// Writes only the parts, all under `id`; the meeting's own row is not written here.
inline void add_meeting_parts(meeting::MeetingStore& store, const std::string& id, uint64_t start, uint64_t lines) {
  namespace dm = meeting;
  (void)store.insert_notes(dm::NotesRecord{id, "Weekly planning", "We agreed to ship the import on Monday.",
                                           std::string(1500, 'd'), "meeting-summary/v3", "model", start, 0});
  std::vector<dm::SpeakerAssignment> speakers;
  for (uint32_t n = 0; n < kFarSpeakers; ++n) {
    dm::SpeakerAssignment s;
    s.meeting_id = id;
    s.speaker = dm::system_speaker_id(n);
    s.local_id = dm::system_speaker_local_id(n);
    if (n == 0) s.display_name = "Dana";
    speakers.push_back(std::move(s));
  }
  // The user's entry, for the microphone track that every fifth line is on.
  speakers.push_back(dm::SpeakerAssignment::for_track(id, dm::SpoolTrack::Microphone));
  (void)store.insert_speakers(speakers);
  std::vector<dm::ActionItem> items;
  for (uint64_t n = 1; n <= 6; ++n) {
    dm::ActionItem a;
    a.meeting_id = id;
    a.seq = n;
    a.text = "Follow up on the numbers for the import, part " + std::to_string(n);
    a.said_by = dm::UtteranceRef{{id, n * 7}, {0, 10}};
    a.assignee = dm::Assignee{dm::Assignee::Kind::Speaker, dm::Attribution::attributed("sys-1"), {}};
    items.push_back(std::move(a));
  }
  (void)store.insert_action_items(items);
  std::vector<std::pair<uint64_t, dm::GapEvent>> gaps;
  // Gap n starts at sample n * 160,000 and at start + n * 10,000 ms: 16 samples per ms, the same
  // scale as the lines below. Each gap lasts 8,000 samples, or 500 ms.
  for (uint64_t n = 1; n <= 3; ++n)
    gaps.push_back({n, dm::GapEvent{dm::SpoolTrack::System,
                                    dm::GapKind::CaptureLoss,
                                    {n * 160'000, n * 160'000 + 8000},
                                    true,
                                    {},
                                    start + n * 10'000}});
  (void)store.write_gaps(id, gaps);
  std::vector<dm::Utterance> batch;
  for (uint64_t n = 1; n <= lines; ++n) {
    dm::Utterance u;
    u.id = {id, n};
    const bool mine = n % 5 == 0;
    u.track = mine ? dm::SpoolTrack::Microphone : dm::SpoolTrack::System;
    u.attribution =
        mine ? dm::Attribution::provisional(dm::SpoolTrack::Microphone)
             : dm::Attribution::attributed(dm::system_speaker_id(static_cast<uint32_t>((n / 3) % kFarSpeakers)));
    u.text = u.raw_text =
        "So the plan for next week is to finish the import and check the numbers " + std::to_string(n);
    // A line starts every 32,000 samples and lasts 28,000, which matches the 2,000 ms step and
    // 1,750 ms length in host_ms. Change both together to keep the two clocks in agreement.
    u.samples = {n * 32'000, n * 32'000 + 28'000};
    u.host_ms = {start + n * 2000, start + n * 2000 + 1750};
    // Derived from the sample range, so it has to come after samples is set.
    u.slots = dm::slots_of(u.samples);
    batch.push_back(std::move(u));
  }
  (void)store.write_utterance_batch(batch);
}

}  // namespace dravo::bench
