// The full view of one stored meeting (`MeetingDetail`): its row, transcript lines,
// speaker spans, gaps, notes, action items, speakers, description and invitation
// names, read from the meetings store in one call. Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/meeting/rows.h"
#include "core/base/result.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting_records/timeline.h"

namespace dravo::app::meeting {

inline constexpr uint32_t kContextWordLimit = 150;
inline constexpr uint32_t kContextCharLimit = 1000;
inline constexpr uint32_t kTagLimit = 10;
// Notes written under this prompt version are shown as outdated.
inline constexpr std::string_view kOutdatedPromptVersion = "meeting-summary/v1";

struct GapView {
  std::string track;  // "microphone", "loopback"
  std::string kind;   // "capture_loss", "silent", "consumer_loss", "paused"
  uint64_t at_ms = 0;
  uint64_t length_ms = 0;
  std::string repair;  // "pending", "repaired", "partly_repaired", "not_recovered"
  bool operator==(const GapView&) const = default;
};

struct NotesPanel {
  std::string title;
  std::string tldr;
  std::string details;
  bool outdated = false;
  uint64_t written_at_ms = 0;
  bool operator==(const NotesPanel&) const = default;
};
NotesPanel notes_panel(const dravo::meeting::NotesRecord& notes);

struct MeetingContextView {
  std::string text;
  bool changed = false;  // notes exist and were written against another revision
  uint32_t word_limit = kContextWordLimit;
  uint32_t char_limit = kContextCharLimit;
  static MeetingContextView of(const dravo::meeting::MeetingRecord& record,
                               const std::optional<dravo::meeting::NotesRecord>& notes);
  bool operator==(const MeetingContextView&) const = default;
};

// The sample count as milliseconds at 16 kHz (0 when the end is not after the start).
uint64_t gap_length_ms(const dravo::meeting::Range& samples);
// Where the gap starts from the meeting start: a paused or consumer-loss gap's host time
// less the start and less the paused time before it (0 before the start), any other
// gap's own offset (the fan counts recorded time, paused time already left out). The
// stored row is unchanged.
uint64_t gap_offset_ms(const dravo::meeting::GapEvent& gap, uint64_t started_at_unix_ms,
                       const dravo::meeting::PausedHostTime& paused = {});
// "atMs" is `gap_offset_ms`. `revisions` are read only for a complete or interrupted
// meeting with a repairable gap.
GapView gap_view(const dravo::meeting::GapEvent& gap, const dravo::meeting::MeetingRecord& record,
                 const std::vector<dravo::meeting::Revision>& revisions,
                 const dravo::meeting::PausedHostTime& paused = {});

struct MeetingDetail {
  MeetingRow row;
  std::vector<UtteranceView> utterances;
  std::vector<SpeakerSpan> speaker_spans;
  std::vector<GapView> gaps;
  std::optional<NotesPanel> notes;
  std::vector<ActionItemView> action_items;
  std::optional<std::string> summary_line;
  std::vector<SpeakerView> speakers;
  MeetingContextView context;
  std::vector<std::string> invite_names;
  bool items_edited = false;
  uint32_t tag_limit = kTagLimit;
  // The notes were written but their action-item call failed, so no list is no finding.
  bool items_failed = false;
  bool operator==(const MeetingDetail&) const = default;
};

// `voices` may be null (the speaker store could not be opened): every count is 0.
Result<MeetingDetail, std::string> detail_from_store(dravo::meeting::MeetingStore& store, std::string_view meeting_id,
                                                     dravo::speaker::SpeakerStore* voices);

}  // namespace dravo::app::meeting
