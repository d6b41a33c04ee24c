// The views the interface shows of stored meetings: one row per past meeting, the
// transcript lines, speaker rows and action items of one meeting, and the edits of an
// action item's state and assignee and of a speaker row's name and link. Also the
// sentences every meeting command gives for a store failure or a missing meeting.
//
// Word-valued fields hold the interface's words ("complete", "loopback", ...); the
// command bodies write the records as JSON. Every function reads the stores it is
// given and keeps nothing between calls; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/notes.h"
#include "core/meeting/store/speaker_labels.h"

namespace dravo::speaker {
class SpeakerStore;
}
namespace dravo::commands {
class ManagedStates;
}

namespace dravo::app::meeting {

class MeetingState;

inline constexpr std::string_view kMeetingGone = "That meeting is no longer here.";
inline constexpr std::string_view kMeetingStarting = "This meeting is still starting. Try again in a moment.";
inline constexpr std::string_view kSpeakerGone = "That speaker is no longer part of this meeting.";
inline constexpr std::string_view kActionItemGone = "That action item is no longer here.";
inline constexpr uint32_t kCountCap = 4294967295u;

// "Could not read your meetings: {}" with the store's sentence.
std::string store_error(const dravo::meeting::MeetingStoreError& error);
// The live meeting's id gives the starting sentence; any other kMeetingGone.
std::string missing_meeting(const MeetingState& state, std::string_view meeting_id);
// The row, kMeetingGone, or the store error's sentence.
Result<dravo::meeting::MeetingRecord, std::string> record_or_missing(dravo::meeting::MeetingStore& store,
                                                                     std::string_view meeting_id);

struct MeetingRow {
  std::string id;
  uint64_t started_at_unix_ms = 0;
  std::optional<uint64_t> ended_at_unix_ms;
  uint64_t duration_ms = 0;
  std::string state;  // "recording", "processing", "complete", "interrupted"
  std::optional<std::string> interruption;
  std::string notes;                // the notes state word
  std::vector<std::string> tracks;  // "microphone" before "loopback", each once
  uint64_t utterance_count = 0;
  uint64_t speaker_count = 0;
  std::optional<std::string> title;
  std::optional<std::string> notes_title;
  uint32_t open_action_items = 0;
  std::optional<std::string> project;
  std::vector<std::string> tags;
  bool words_givable = false;
  bool operator==(const MeetingRow&) const = default;
};

// The part of a row taken from the notes and the action items.
struct RowSummary {
  std::optional<std::string> notes_title;  // trimmed; none when blank
  uint32_t open_action_items = 0;
  static RowSummary of(const std::optional<dravo::meeting::NotesRecord>& notes,
                       const std::vector<dravo::meeting::ActionItem>& items);
  bool operator==(const RowSummary&) const = default;
};

struct UtteranceView {
  std::string id;
  std::string track;  // "microphone", "loopback"
  uint64_t at_ms = 0;
  uint64_t duration_ms = 0;
  std::string label;
  bool provisional = false;
  bool partial = false;
  std::optional<std::string> display_name;
  std::optional<std::string> link_name;
  uint32_t revision = 0;
  std::string text;
  bool operator==(const UtteranceView&) const = default;
};

struct SpeakerSpan {
  std::string speaker;  // a label
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  bool operator==(const SpeakerSpan&) const = default;
};

struct SpeakerView {
  uint64_t local_id = 0;
  std::string label;
  std::string band;  // "identified", "suggested", "unknown", "me"
  std::optional<std::string> display_name;
  std::optional<std::string> link_name;
  std::optional<std::string> link_person_id;
  uint32_t turns = 0;
  bool remembered = false;
  uint32_t voiceprints = 0;
  bool operator==(const SpeakerView&) const = default;
};

struct ActionItemView {
  std::string id;
  std::string text;
  std::optional<std::string> said_by;
  std::optional<std::string> said_by_utterance_id;
  std::optional<uint64_t> said_by_at_ms;
  std::optional<std::string> assignee;
  std::optional<std::string> due;
  std::optional<std::string> flagged;
  std::string state;  // "candidate", "confirmed", "done", "rejected"
  bool operator==(const ActionItemView&) const = default;
};

std::string_view notes_state_word(dravo::meeting::NotesState state);
std::string_view action_item_state_word(dravo::meeting::ActionItemState state);
// "microphone" or "loopback".
std::string_view track_payload(dravo::meeting::SpoolTrack track);

MeetingRow row_for(const dravo::meeting::MeetingRecord& record, const dravo::meeting::LineSpeakers& lines,
                   const std::vector<dravo::meeting::SpeakerAssignment>& speakers, const RowSummary& summary);
// Every meeting in the store's order (`MeetingStore::visit_listed`); any failing read
// fails the whole list.
Result<std::vector<MeetingRow>, std::string> rows_from_store(dravo::meeting::MeetingStore& store);

// Whether words can be given to someone in a meeting in this state.
bool words_givable(const dravo::meeting::MeetingRecord& record);

// The speaker row a line belongs to: the first row of its attributed or corrected
// speaker id; for a provisional microphone line the row with local id 0; none else.
std::optional<size_t> matched_row(const dravo::meeting::Utterance& line,
                                  const std::vector<dravo::meeting::SpeakerAssignment>& speakers);
std::optional<size_t> matched_row(const dravo::meeting::Attribution& who,
                                  const std::vector<dravo::meeting::SpeakerAssignment>& speakers);
// Turns per speaker row (by position), over the lines in stored order, saturating.
std::vector<uint32_t> speaker_turns(const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                                    const std::vector<dravo::meeting::Utterance>& lines);
// The rows the speaker list shows: not the placeholder; turns, or local id 0.
bool shown_in_speaker_list(const dravo::meeting::SpeakerAssignment& row, uint32_t turns);
uint64_t speaker_count(const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                       const std::vector<dravo::meeting::Utterance>& lines);
// The same from who speaks in the lines: only whether a row has turns counts, and the
// set of labels does not depend on the order of the far-side speakers.
uint64_t speaker_count(const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                       const dravo::meeting::LineSpeakers& lines);

// Lines carry wall-clock times; the row's "atMs" counts from the meeting's start.
UtteranceView transcript_row(const dravo::meeting::Utterance& line,
                             const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                             const dravo::meeting::SpeakerOrder& order, uint64_t started_at_unix_ms);
// The same, taking the line's text instead of copying it (the rest of the line stays).
UtteranceView transcript_row(dravo::meeting::Utterance&& line,
                             const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                             const dravo::meeting::SpeakerOrder& order, uint64_t started_at_unix_ms);
// The rows of all of a meeting's lines, in their order, each taking its line's text and
// meeting id (the row's id is built in that string's room):
// each row as transcript_row makes it.
std::vector<UtteranceView> transcript_rows(std::vector<dravo::meeting::Utterance>&& lines,
                                           const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                                           const dravo::meeting::SpeakerOrder& order, uint64_t started_at_unix_ms);
std::vector<SpeakerSpan> speaker_spans(const std::vector<UtteranceView>& rows);

// 0 per session, without a store or a link, or when the read fails.
uint32_t voiceprint_count(dravo::speaker::SpeakerStore* voices, const dravo::meeting::SpeakerAssignment& row);
// The same through the speaker store the meeting state has already opened (never opens it).
uint32_t live_voiceprint_count(const commands::ManagedStates& states, const dravo::meeting::SpeakerAssignment& row);
SpeakerView speaker_row(const dravo::meeting::SpeakerAssignment& row, const dravo::meeting::SpeakerOrder& order,
                        uint32_t turns, uint32_t voiceprints);
std::vector<SpeakerView> speaker_rows(const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                                      const std::vector<dravo::meeting::Utterance>& lines,
                                      const dravo::meeting::SpeakerOrder& order, dravo::speaker::SpeakerStore* voices);

ActionItemView action_item_row(const dravo::meeting::ActionItem& item,
                               const std::vector<dravo::meeting::Utterance>& lines,
                               const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
                               const dravo::meeting::SpeakerOrder& order, uint64_t started_at_unix_ms);

// The Markdown of one meeting, with its description section and without the project line.
Result<std::string, std::string> meeting_markdown(MeetingState& state, std::string_view meeting_id,
                                                  bool with_transcript);

// That Markdown and the file name a save proposes for it (the meeting's date and title).
struct MeetingMarkdownFile {
  std::string text;
  std::string file_name;
};
Result<MeetingMarkdownFile, std::string> meeting_markdown_file(MeetingState& state, std::string_view meeting_id,
                                                               bool with_transcript);

// Who an action item goes to, as the interface names it.
struct ActionItemAssigneeParam {
  enum class Kind : uint8_t { Label, Text };
  Kind kind = Kind::Text;
  std::string value;  // the speaker label, or the typed name
};
Result<dravo::meeting::Assignee, std::string> assignee_for(
    const std::vector<dravo::meeting::Utterance>& lines, const std::vector<dravo::meeting::SpeakerAssignment>& speakers,
    const ActionItemAssigneeParam& assignee);

// Each edit is one store write on the stored item (kActionItemGone when it is gone).
Status<std::string> set_action_item_state(MeetingState& state, std::string_view meeting_id, uint64_t seq,
                                          dravo::meeting::ActionItemState new_state);
Status<std::string> set_action_item_assignee(MeetingState& state, std::string_view meeting_id, uint64_t seq,
                                             const ActionItemAssigneeParam& assignee);

// Names the stored speaker row and gives it `row`'s retention and link, in one store
// write on the stored row (kSpeakerGone when it is gone), so fields another writer
// stored meanwhile (the live meeting's voice sample) are kept.
Status<std::string> write_named_row(dravo::meeting::MeetingStore& store, const dravo::meeting::SpeakerAssignment& row,
                                    const std::string& name);
// A persistent, identified link to the person, named after them.
Status<std::string> link_speaker(dravo::meeting::MeetingStore& store, dravo::meeting::SpeakerAssignment row,
                                 const std::string& person_id, const std::string& name);

}  // namespace dravo::app::meeting
