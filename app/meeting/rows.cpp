/*
 * Turns stored meetings, lines, speakers and action items into the rows that are shown, and writes
 * speaker and action item edits back. Matching a line's attribution to a speaker row is the shared
 * step: turns, counts and transcript names rest on it. Numbered labels come from a speaker order
 * passed in by the caller or built from the meeting's lines, so the same lines should feed every
 * view of one meeting. Store failures become sentences for the user, and a successful read that
 * finds nothing is handled apart from a failed one.
 */
#include "app/meeting/rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "app/base/managed_states.h"
#include "app/meeting/state.h"
#include "core/base/saturating.h"
#include "core/base/unicode.h"
#include "core/meeting/export/export.h"
#include "core/meeting/store/query.h"
#include "core/meeting/store/speaker_labels.h"
#include "core/meeting_records/timeline.h"
#include "core/speaker/store.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

// Clamps to zero because the subtraction is unsigned: with a start of 1000, a time of 1500 gives
// 500, and 900 gives 0 instead of a huge number.
uint64_t since_start(uint64_t host_ms, uint64_t started_at_unix_ms) {
  return host_ms > started_at_unix_ms ? host_ms - started_at_unix_ms : 0;
}

// Missing, empty and blank text all come back as no value, so callers can test for a title with
// one check.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Printable ASCII at both ends is never white space: the text is its own trim.
  auto printable = [](char c) { return c > ' ' && c < 0x7f; };
  // Ends that are not printable ASCII, including accented letters, take the slower Unicode trim.
  // Spaces inside the text stay either way.
  if (!text->empty() && printable(text->front()) && printable(text->back())) return *text;
  const std::string_view t = unicode::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string_view row_state_word(const dm::MeetingState& state) {
  switch (state.kind) {
    case dm::MeetingState::Kind::Recording: return "recording";
    case dm::MeetingState::Kind::Sealed: return "processing";
    case dm::MeetingState::Kind::Complete: return "complete";
    case dm::MeetingState::Kind::Interrupted: return "interrupted";
  }
  // Reached when the stored kind is none of the listed values.
  return "recording";
}

std::string_view interruption_sentence(const dm::InterruptReason& reason) {
  using K = dm::InterruptReason::Kind;
  switch (reason.kind) {
    case K::AppCrash: return "Dravo closed while this meeting was recording.";
    case K::StorageFailed: return "Part of this meeting could not be saved.";
    case K::PermissionRevoked:
    case K::AsrStalled:
    case K::AsrUnavailable:
    case K::SystemSleep: return "This meeting stopped early, and what was captured is saved.";
  }
  return "This meeting stopped early, and what was captured is saved.";
}

// Local id 0 is tested before the link, so that row reads "me" whether or not it is linked to a
// person.
std::string_view band_word(const dm::SpeakerAssignment& row) {
  if (row.local_id == 0) return "me";
  if (!row.link) return "unknown";
  return row.link->band == dm::LinkBand::Identified ? "identified" : "suggested";
}

// The pointer refers into the given vector and lasts as long as that vector is left unchanged.
// Null means that the line is not among them.
const dm::Utterance* line_named(const std::vector<dm::Utterance>& lines, const dm::UtteranceId& id) {
  for (const auto& line : lines)
    if (line.id == id) return &line;
  return nullptr;
}

}  // namespace

std::string store_error(const dm::MeetingStoreError& error) {
  return fmt::format("Could not read your meetings: {}", error.to_string());
}

// The live meeting can be asked for while its row is not found, so its id gets the starting
// sentence and any other id the gone one.
std::string missing_meeting(const MeetingState& state, std::string_view meeting_id) {
  if (auto live = state.live_meeting_id(); live && *live == meeting_id) return std::string(kMeetingStarting);
  return std::string(kMeetingGone);
}

// There are two layers to check: the outer result says whether the read worked, the inner optional
// whether the meeting exists.
Result<dm::MeetingRecord, std::string> record_or_missing(dm::MeetingStore& store, std::string_view meeting_id) {
  auto record = store.meeting(meeting_id);
  if (!record) return Err(store_error(record.error()));
  if (!*record) return Err(std::string(kMeetingGone));
  return std::move(**record);
}

std::string_view notes_state_word(dm::NotesState state) {
  switch (state) {
    case dm::NotesState::NotRun: return "not_run";
    case dm::NotesState::Pending: return "pending";
    case dm::NotesState::Writing: return "writing";
    case dm::NotesState::Written: return "written";
    case dm::NotesState::Interrupted: return "interrupted";
    case dm::NotesState::Failed: return "failed";
    case dm::NotesState::ModelMissing: return "model_missing";
    case dm::NotesState::MemoryTooLow: return "memory_too_low";
  }
  return "not_run";
}

std::string_view action_item_state_word(dm::ActionItemState state) {
  switch (state) {
    case dm::ActionItemState::Candidate: return "candidate";
    case dm::ActionItemState::Confirmed: return "confirmed";
    case dm::ActionItemState::Done: return "done";
    case dm::ActionItemState::Rejected: return "rejected";
  }
  return "candidate";
}

std::string_view track_payload(dm::SpoolTrack track) {
  return track == dm::SpoolTrack::System ? "loopback" : "microphone";
}

// A blank notes title counts as none here, which lets row_for fall back without checking for
// spaces again.
RowSummary RowSummary::of(const std::optional<dm::NotesRecord>& notes, const std::vector<dm::ActionItem>& items) {
  RowSummary summary;
  if (notes) summary.notes_title = trimmed(notes->title);
  for (const auto& item : items)
    if (dm::query::is_open(item)) summary.open_action_items = saturating_add(summary.open_action_items, 1u);
  return summary;
}

// Notes being written block giving words in any state, and a recording or sealed meeting refuses
// as well. Pending or interrupted notes block a complete meeting but not an interrupted one:
// Interrupted with Pending answers true, Complete with Pending answers false.
bool words_givable(const dm::MeetingRecord& record) {
  using K = dm::MeetingState::Kind;
  if (record.notes == dm::NotesState::Writing) return false;
  if (record.state.kind != K::Complete && record.state.kind != K::Interrupted) return false;
  if (record.state.kind == K::Complete &&
      (record.notes == dm::NotesState::Pending || record.notes == dm::NotesState::Interrupted))
    return false;
  return true;
}

MeetingRow row_for(const dm::MeetingRecord& record, const dm::LineSpeakers& lines,
                   const std::vector<dm::SpeakerAssignment>& speakers, const RowSummary& summary) {
  MeetingRow row;
  row.id = record.id;
  row.started_at_unix_ms = record.started_at_unix_ms;
  row.ended_at_unix_ms = record.ended_at_unix_ms;
  row.duration_ms = record.duration_ms;
  row.state = row_state_word(record.state);
  // The reason is read for interrupted meetings alone; other rows leave the field unset.
  if (record.state.kind == dm::MeetingState::Kind::Interrupted)
    row.interruption = std::string(interruption_sentence(record.state.reason));
  row.notes = notes_state_word(record.notes);
  // A meeting may hold several tracks of one kind. The set lists each kind once, in enum order and
  // not in the order recorded.
  std::set<dm::SpoolTrack> kinds;
  for (const auto& track : record.tracks) kinds.insert(track.track);
  for (dm::SpoolTrack kind : kinds) row.tracks.emplace_back(track_payload(kind));
  row.utterance_count = lines.lines;
  row.speaker_count = speaker_count(speakers, lines);
  // The record's own title comes first, then the notes' title. The notes' title is sent separately
  // when it differs: "Weekly" with notes "Budget" fills both fields, but no own title with notes
  // "Budget" gives just the title "Budget".
  row.title = trimmed(record.title);
  if (!row.title) row.title = summary.notes_title;
  if (summary.notes_title && summary.notes_title != row.title) row.notes_title = summary.notes_title;
  row.open_action_items = summary.open_action_items;
  row.project = record.filing.project;
  row.tags = record.filing.tags;
  row.words_givable = words_givable(record);
  return row;
}

// Rows keep the order in which the store visits the meetings. If the walk fails, the rows gathered
// so far are dropped and the error is returned.
Result<std::vector<MeetingRow>, std::string> rows_from_store(dm::MeetingStore& store) {
  std::vector<MeetingRow> rows;
  auto walked = store.visit_listed([&](const dm::ListedMeeting& m) {
    rows.push_back(row_for(m.record, m.lines, m.speakers, RowSummary::of(m.notes, m.action_items)));
  });
  if (!walked) return Err(store_error(walked.error()));
  return rows;
}

std::optional<size_t> matched_row(const dm::Utterance& line, const std::vector<dm::SpeakerAssignment>& speakers) {
  return matched_row(line.attribution, speakers);
}

// A named speaker is looked up by id, and if no row has it the answer is none, with no fallback to
// the microphone. An unnamed microphone line belongs to the row with local id 0; an unnamed line
// from another track matches nothing.
std::optional<size_t> matched_row(const dm::Attribution& who, const std::vector<dm::SpeakerAssignment>& speakers) {
  if (const dm::SpeakerId* speaker = who.named()) {
    for (size_t i = 0; i < speakers.size(); ++i)
      if (dm::same_short_text(speakers[i].speaker, *speaker)) return i;
    return std::nullopt;
  }
  if (who.track != dm::SpoolTrack::Microphone) return std::nullopt;
  for (size_t i = 0; i < speakers.size(); ++i)
    if (speakers[i].local_id == 0) return i;
  return std::nullopt;
}

// A turn is a run of neighbouring lines matched to one row, so the lines must be in spoken order.
// Lines A A B A give A two turns and B one. The result has one entry per speaker, at the same
// index.
std::vector<uint32_t> speaker_turns(const std::vector<dm::SpeakerAssignment>& speakers,
                                    const std::vector<dm::Utterance>& lines) {
  std::vector<uint32_t> turns(speakers.size(), 0);
  std::optional<size_t> previous;
  for (const auto& line : lines) {
    const std::optional<size_t> row = matched_row(line, speakers);
    if (row && row != previous) turns[*row] = saturating_add(turns[*row], 1u);
    // An unmatched line is remembered as well, so A, unmatched, A counts as two turns for A.
    previous = row;
  }
  return turns;
}

// The row with local id 0 is listed even if it has no turns, unless its speaker is unplaced, which
// hides a row whatever its turns.
bool shown_in_speaker_list(const dm::SpeakerAssignment& row, uint32_t turns) {
  if (dm::is_unplaced_speaker(row.speaker)) return false;
  return turns > 0 || row.local_id == 0;
}

uint64_t speaker_count(const std::vector<dm::SpeakerAssignment>& speakers, const std::vector<dm::Utterance>& lines) {
  return speaker_count(speakers, dm::LineSpeakers::of(lines));
}

uint64_t speaker_count(const std::vector<dm::SpeakerAssignment>& speakers, const dm::LineSpeakers& lines) {
  if (!speakers.empty()) {
    // A row has turns when some line matches it.
    std::vector<bool> spoke(speakers.size(), false);
    // Two sources mark a row as having spoken: the speaker ids named by lines, and a flag for
    // provisional microphone lines. No order of lines is needed for that.
    for (const auto& id : lines.named)
      if (auto row = matched_row(dm::Attribution::attributed(id), speakers)) spoke[*row] = true;
    if (lines.provisional_microphone)
      if (auto row = matched_row(dm::Attribution::provisional(dm::SpoolTrack::Microphone), speakers))
        spoke[*row] = true;
    std::set<std::string> people;
    uint64_t count = 0;
    for (size_t i = 0; i < speakers.size(); ++i) {
      // The list rule asks whether turns are above zero, so 1 and 0 can stand for the real number
      // here.
      if (!shown_in_speaker_list(speakers[i], spoke[i] ? 1 : 0)) continue;
      // Rows linked to the same person count once, while rows without a link count one by one. Two
      // rows linked to one person plus one unlinked row make 2. Hidden rows are skipped first, so
      // they cannot use up a person.
      if (speakers[i].link && !people.insert(speakers[i].link->person).second) continue;
      ++count;
    }
    return count;
  }
  // Without speaker rows the count is of distinct labels. The order must be filled with the named
  // ids before a label is made, since labels are worked out from it.
  dm::SpeakerOrder order;
  for (const auto& id : lines.named) order.insert(id);
  std::set<std::string> labels;
  if (lines.provisional_microphone)
    labels.insert(dm::display_label(dm::Attribution::provisional(dm::SpoolTrack::Microphone), order));
  for (const auto& id : lines.named)
    if (!dm::is_unplaced_speaker(id)) labels.insert(dm::display_label(dm::Attribution::attributed(id), order));
  return labels.size();
}

namespace {

// Appends ":{seq}" to `id`, which holds a line's meeting id.
void append_seq(std::string& id, uint64_t seq) {
  // The largest 64-bit number has 20 digits, so the buffer cannot run out. The digits have no
  // closing zero, hence the length taken from the end pointer.
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
  id.append(1, ':').append(digits, static_cast<size_t>(end - digits));
}

// What a row takes from its line besides its id.
void line_facts(UtteranceView& view, const dm::Utterance& line, uint64_t started_at_unix_ms) {
  view.track = track_payload(line.track);
  view.at_ms = since_start(line.host_ms.start, started_at_unix_ms);
  view.duration_ms = line.host_ms.length();
  view.revision = line.revision;
}

// What a row takes from its line itself: "{meeting id}:{seq}" in one allocation.
void line_part(UtteranceView& view, const dm::Utterance& line, uint64_t started_at_unix_ms) {
  // Room for the colon and up to 20 digits, so the appends below do not allocate again.
  view.id.reserve(line.id.meeting_id.size() + 21);
  view.id.append(line.id.meeting_id);
  append_seq(view.id, line.id.seq);
  line_facts(view, line, started_at_unix_ms);
}

// What a row takes from who speaks its line: the same for every line of one speaker id,
// or of one track's provisional lines.
void speaker_part(UtteranceView& view, const dm::Attribution& who, const std::vector<dm::SpeakerAssignment>& speakers,
                  const dm::SpeakerOrder& order) {
  view.label = dm::display_label(who, order);
  view.provisional = who.kind == dm::Attribution::Kind::Provisional;
  // With no matching row both names stay unset, and the label alone tells who speaks.
  if (auto row = matched_row(who, speakers)) {
    view.display_name = speakers[*row].display_name;
    if (speakers[*row].link) view.link_name = speakers[*row].link->name;
  }
}

// Decides when transcript_rows may copy a speaker's part instead of working it out. Provisional
// lines compare by track, named lines by speaker id. If speaker_part comes to depend on more of
// the attribution, it must be compared here too, or lines would take over a wrong label.
bool same_speaker_part(const dm::Attribution& a, const dm::Attribution& b) {
  const bool provisional = a.kind == dm::Attribution::Kind::Provisional;
  if (provisional != (b.kind == dm::Attribution::Kind::Provisional)) return false;
  return provisional ? a.track == b.track : dm::same_short_text(a.speaker, b.speaker);
}

// The view of `line` without its text.
UtteranceView untexted_row(const dm::Utterance& line, const std::vector<dm::SpeakerAssignment>& speakers,
                           const dm::SpeakerOrder& order, uint64_t started_at_unix_ms) {
  UtteranceView view;
  line_part(view, line, started_at_unix_ms);
  speaker_part(view, line.attribution, speakers, order);
  return view;
}

}  // namespace

UtteranceView transcript_row(const dm::Utterance& line, const std::vector<dm::SpeakerAssignment>& speakers,
                             const dm::SpeakerOrder& order, uint64_t started_at_unix_ms) {
  UtteranceView view = untexted_row(line, speakers, order, started_at_unix_ms);
  view.text = line.text;
  return view;
}

UtteranceView transcript_row(dm::Utterance&& line, const std::vector<dm::SpeakerAssignment>& speakers,
                             const dm::SpeakerOrder& order, uint64_t started_at_unix_ms) {
  UtteranceView view = untexted_row(line, speakers, order, started_at_unix_ms);
  // The text is moved out last, after the other fields have been read, and saves a copy compared
  // with the overload above. The caller's line is left without dependable text.
  view.text = std::move(line.text);
  return view;
}

std::vector<UtteranceView> transcript_rows(std::vector<dm::Utterance>&& lines,
                                           const std::vector<dm::SpeakerAssignment>& speakers,
                                           const dm::SpeakerOrder& order, uint64_t started_at_unix_ms) {
  // Each speaker's part is worked out at its first line and copied from that line's row
  // after it (a meeting has a few speakers and many lines).
  struct Seen {
    // Points into the lines being consumed. That holds because the vector is not resized and
    // attributions are not moved from, unlike the ids and texts. The row is kept as an index,
    // which does not depend on where the rows lie in memory.
    const dm::Attribution* who;
    size_t row;
  };
  std::vector<Seen> seen;
  std::vector<UtteranceView> rows;
  rows.reserve(lines.size());
  for (dm::Utterance& line : lines) {
    UtteranceView& view = rows.emplace_back();
    // The id is built in the line's own meeting id, given up with its room (the store's
    // shown lines leave room there for the seq).
    view.id = std::move(line.id.meeting_id);
    append_seq(view.id, line.id.seq);
    line_facts(view, line, started_at_unix_ms);
    // A linear search is enough for a few speakers. For lines by A, B, A, the third finds A's
    // entry and copies from row 0.
    auto known = std::find_if(seen.begin(), seen.end(),
                              [&](const Seen& s) { return same_speaker_part(*s.who, line.attribution); });
    if (known == seen.end()) {
      speaker_part(view, line.attribution, speakers, order);
      seen.push_back({&line.attribution, rows.size() - 1});
    } else {
      const UtteranceView& first = rows[known->row];
      view.label = first.label;
      view.provisional = first.provisional;
      view.display_name = first.display_name;
      view.link_name = first.link_name;
    }
    view.text = std::move(line.text);
  }
  return rows;
}

// Joins neighbouring rows with the same label into one span, including any gap between them. A
// label that returns after another speaker starts a new span.
std::vector<SpeakerSpan> speaker_spans(const std::vector<UtteranceView>& rows) {
  std::vector<SpeakerSpan> spans;
  for (const auto& row : rows) {
    const uint64_t end = saturating_add(row.at_ms, row.duration_ms);
    if (!spans.empty() && dm::same_short_text(spans.back().speaker, row.label)) {
      // Lines can overlap, so the later end is kept: a line from 0 to 5000 followed by one from
      // 1000 to 3000 gives a span that ends at 5000.
      spans.back().end_ms = std::max(spans.back().end_ms, end);
    } else {
      spans.push_back({row.label, row.at_ms, end});
    }
  }
  return spans;
}

// Zero covers several cases: a speaker kept for the session alone, no voice store, no linked
// person, or a failed read. A caller cannot tell a failure from having no prints. Revoked prints
// are not counted.
uint32_t voiceprint_count(dravo::speaker::SpeakerStore* voices, const dm::SpeakerAssignment& row) {
  if (row.retention == dm::SpeakerRetention::PerSession || !voices || !row.link) return 0;
  auto prints = voices->voiceprints(row.link->person);
  if (!prints) return 0;
  uint32_t count = 0;
  for (const auto& print : *prints)
    if (print.state != dravo::speaker::VoiceprintState::Revoked) count = saturating_add(count, 1u);
  return count;
}

uint32_t live_voiceprint_count(const commands::ManagedStates& states, const dm::SpeakerAssignment& row) {
  auto state = states.get<MeetingState>();
  if (!state) return 0;
  // The local handle is held until the count is done. If it is null, the count is zero.
  auto voices = state->opened_speaker_store();
  return voiceprint_count(voices.get(), row);
}

SpeakerView speaker_row(const dm::SpeakerAssignment& row, const dm::SpeakerOrder& order, uint32_t turns,
                        uint32_t voiceprints) {
  SpeakerView view;
  view.local_id = row.local_id;
  // A speaker with a place in the order is labelled by its number, as in "Speaker 2"; others take
  // the label made from their id.
  if (auto place = order.place(row.speaker)) view.label = fmt::format("Speaker {}", *place);
  else view.label = dm::speaker_label(row.speaker);
  view.band = band_word(row);
  view.display_name = row.display_name;
  if (row.link) {
    view.link_name = row.link->name;
    view.link_person_id = row.link->person;
  }
  view.turns = turns;
  view.remembered = row.retention == dm::SpeakerRetention::Persistent;
  view.voiceprints = voiceprints;
  return view;
}

std::vector<SpeakerView> speaker_rows(const std::vector<dm::SpeakerAssignment>& speakers,
                                      const std::vector<dm::Utterance>& lines, const dm::SpeakerOrder& order,
                                      dravo::speaker::SpeakerStore* voices) {
  const auto turns = speaker_turns(speakers, lines);
  std::vector<SpeakerView> views;
  for (size_t i = 0; i < speakers.size(); ++i) {
    // Skipped speakers make the views shorter than the input, so the turns are indexed by speaker
    // and not by view.
    if (!shown_in_speaker_list(speakers[i], turns[i])) continue;
    views.push_back(speaker_row(speakers[i], order, turns[i], voiceprint_count(voices, speakers[i])));
  }
  return views;
}

ActionItemView action_item_row(const dm::ActionItem& item, const std::vector<dm::Utterance>& lines,
                               const std::vector<dm::SpeakerAssignment>& speakers, const dm::SpeakerOrder& order,
                               uint64_t started_at_unix_ms) {
  ActionItemView view;
  view.id = dm::UtteranceId{item.meeting_id, item.seq}.to_string();
  view.text = item.text;
  // The id of the source line is sent even if that line is not among those given. In that case the
  // name is "Unknown" and the time stays unset.
  if (item.said_by) {
    view.said_by_utterance_id = item.said_by->id.to_string();
    if (const dm::Utterance* line = line_named(lines, item.said_by->id)) {
      view.said_by = dm::speaker_name(line->attribution, speakers, order);
      view.said_by_at_ms = since_start(line->host_ms.start, started_at_unix_ms);
    } else {
      view.said_by = "Unknown";
    }
  }
  // Typed names are shown as stored. A speaker is resolved again with the current rows, so
  // renaming the speaker also changes the name on the item.
  if (item.assignee) {
    view.assignee = item.assignee->kind == dm::Assignee::Kind::Text
                        ? item.assignee->text
                        : dm::speaker_name(item.assignee->speaker, speakers, order);
  }
  view.due = item.due;
  view.flagged = item.flagged;
  view.state = action_item_state_word(item.state);
  return view;
}

Result<MeetingMarkdownFile, std::string> meeting_markdown_file(MeetingState& state, std::string_view meeting_id,
                                                               bool with_transcript) {
  auto store = state.meeting_store();
  if (!store) return Err(store.error());
  auto document = dm::query::MeetingDocument::read(**store, meeting_id);
  if (!document) return Err(store_error(document.error()));
  if (!*document) return Err(std::string(kMeetingGone));
  const dm::query::MeetingDocument& d = **document;
  // Text and file name come from the same document read, so they agree on title and notes. The
  // filing part is left out of this export.
  return MeetingMarkdownFile{d.markdown({.transcript = with_transcript, .filing = false, .description = true}),
                             dm::markdown::export_file_name(d.meeting, d.notes)};
}

Result<std::string, std::string> meeting_markdown(MeetingState& state, std::string_view meeting_id,
                                                  bool with_transcript) {
  auto file = meeting_markdown_file(state, meeting_id, with_transcript);
  if (!file) return Err(file.error());
  return std::move(file->text);
}

// A typed name must have something left after trimming. A picked speaker is found by the name as
// shown, and the first line with that name wins, so of two speakers with equal names the one on
// the earlier line is chosen. A speaker without lines cannot be picked.
Result<dm::Assignee, std::string> assignee_for(const std::vector<dm::Utterance>& lines,
                                               const std::vector<dm::SpeakerAssignment>& speakers,
                                               const ActionItemAssigneeParam& assignee) {
  if (assignee.kind == ActionItemAssigneeParam::Kind::Text) {
    const std::string_view name = unicode::trim_white_space(assignee.value);
    if (name.empty()) return Err(std::string("Type a name, or pick one of the meeting's speakers."));
    return dm::Assignee{dm::Assignee::Kind::Text, {}, std::string(name)};
  }
  // The order comes from the same lines, so that the unnamed speakers' numbers in the comparison
  // follow those lines.
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  for (const auto& line : lines)
    if (dm::speaker_name(line.attribution, speakers, order) == assignee.value)
      return dm::Assignee{dm::Assignee::Kind::Speaker, line.attribution, {}};
  return Err(fmt::format("This meeting has no speaker called \"{}\".", assignee.value));
}

namespace {

// A failed update and an item that does not exist are different answers: the first carries the
// store's reason, the second the gone sentence.
Status<std::string> edit_action_item(dm::MeetingStore& store, std::string_view meeting_id, uint64_t seq,
                                     const dm::MeetingStore::ChangeActionItem& change) {
  auto edited = store.update_action_item(meeting_id, seq, change);
  if (!edited) return Err(store_error(edited.error()));
  if (!*edited) return Err(std::string(kActionItemGone));
  return {};
}

}  // namespace

Status<std::string> set_action_item_state(MeetingState& state, std::string_view meeting_id, uint64_t seq,
                                          dm::ActionItemState new_state) {
  auto store = state.meeting_store();
  if (!store) return Err(store.error());
  // Marks the item as edited together with the new state, so both reach the store in one update.
  return edit_action_item(**store, meeting_id, seq, [new_state](dm::ActionItem& item) {
    item.state = new_state;
    item.edited = true;
  });
}

Status<std::string> set_action_item_assignee(MeetingState& state, std::string_view meeting_id, uint64_t seq,
                                             const ActionItemAssigneeParam& assignee) {
  auto store = state.meeting_store();
  if (!store) return Err(store.error());
  auto lines = (*store)->utterances(meeting_id);
  if (!lines) return Err(store_error(lines.error()));
  auto speakers = (*store)->speakers(meeting_id);
  if (!speakers) return Err(store_error(speakers.error()));
  // The assignee is settled before the update starts, so a blank or unknown name returns its
  // sentence and the stored item is not touched.
  auto chosen = assignee_for(*lines, *speakers, assignee);
  if (!chosen) return Err(chosen.error());
  return edit_action_item(**store, meeting_id, seq, [&chosen](dm::ActionItem& item) {
    item.assignee = *chosen;
    item.edited = true;
  });
}

// Copies the name, retention and link into the stored row and nothing else, so other fields keep
// the store's values even if the caller's copy is older. The caller's row also supplies the key:
// its meeting id and local id.
Status<std::string> write_named_row(dm::MeetingStore& store, const dm::SpeakerAssignment& row,
                                    const std::string& name) {
  auto written = store.update_speaker(row.meeting_id, row.local_id, [&](dm::SpeakerAssignment& stored) {
    stored.display_name = name;
    stored.retention = row.retention;
    stored.link = row.link;
  });
  if (!written) return Err(store_error(written.error()));
  if (!*written) return Err(std::string(kSpeakerGone));
  return {};
}

// Works on its own copy of the row. Retention and link must be set before the call, because
// write_named_row takes both from the row passed in. The given name becomes both the link's name
// and the displayed one.
Status<std::string> link_speaker(dm::MeetingStore& store, dm::SpeakerAssignment row, const std::string& person_id,
                                 const std::string& name) {
  row.retention = dm::SpeakerRetention::Persistent;
  row.link = dm::PersonLink{person_id, name, dm::LinkBand::Identified};
  return write_named_row(store, row, name);
}

}  // namespace dravo::app::meeting
