/*
 * Builds the detail view by reading the record, lines, gaps, notes, items, speakers and traces in
 * turn, and gives up with an error text if any read fails, so a caller gets no half-filled view.
 * Paused time is worked out from the gaps first and taken off the lines before anything derives
 * times from them. One speaker order, made from those lines, is passed to the speaker, action item
 * and transcript rows so they agree. The small functions above it turn single gaps and notes into
 * view values without touching the store.
 */
#include "app/meeting/detail.h"

#include <algorithm>

#include "core/meeting/report/trace.h"
#include "core/meeting/session/repair_pass.h"
#include "core/meeting/store/invite.h"
#include "core/meeting/store/speaker_labels.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

std::string_view gap_kind_word(dm::GapKind kind) {
  switch (kind) {
    case dm::GapKind::CaptureLoss: return "capture_loss";
    case dm::GapKind::Silent: return "silent";
    case dm::GapKind::ConsumerLoss: return "consumer_loss";
    case dm::GapKind::Paused: return "paused";
  }
  return "capture_loss";
}

// Until a meeting is settled, gap_view reports its repairable gaps as pending and
// detail_from_store does not read its revisions.
bool settled(const dm::MeetingRecord& record) {
  return record.state.kind == dm::MeetingState::Kind::Complete ||
         record.state.kind == dm::MeetingState::Kind::Interrupted;
}

// Edited, confirmed or done, or added by hand (it names no line).
bool touched_by_user(const dm::ActionItem& item) {
  return item.edited || item.state == dm::ActionItemState::Confirmed || item.state == dm::ActionItemState::Done ||
         !item.said_by;
}

}  // namespace

NotesPanel notes_panel(const dm::NotesRecord& notes) {
  return {notes.title, notes.tldr, notes.details, notes.prompt_version == kOutdatedPromptVersion, notes.written_at_ms};
}

MeetingContextView MeetingContextView::of(const dm::MeetingRecord& record,
                                          const std::optional<dm::NotesRecord>& notes) {
  MeetingContextView view;
  view.text = record.context.text;
  // Without notes nothing can be out of step, so the flag stays false. Notes written at context
  // revision 2 while the record is at 3 set it.
  view.changed = notes && notes->context_rev != record.context.rev;
  return view;
}

uint64_t gap_length_ms(const dm::Range& samples) {
  const uint64_t n = samples.length();
  // Above this limit n * 1000 would wrap round to a small number, so the result is held at the
  // largest value the formula can give. Normal case at 16 kHz: 24000 samples * 1000 / 16000 is
  // 1500 ms.
  if (n > UINT64_MAX / 1000) return UINT64_MAX / dm::kSampleRate;
  return n * 1000 / dm::kSampleRate;
}

uint64_t gap_offset_ms(const dm::GapEvent& gap, uint64_t started_at_unix_ms, const dm::PausedHostTime& paused) {
  // The feed stamps its gaps (a pause, a consumer's loss) with the host time the lines
  // carry; the fan's gaps already count from the start.
  if (gap.kind != dm::GapKind::Paused && gap.kind != dm::GapKind::ConsumerLoss) return gap.at_ms;
  const uint64_t at = paused.shift(gap.at_ms);
  // With a start at 1000000, a host time of 1090000 and 30000 ms paused before it, the shifted
  // time is 1060000 and the offset 60000. The comparison guards the unsigned subtraction, which
  // would otherwise wrap for a gap stamped before the start.
  return at > started_at_unix_ms ? at - started_at_unix_ms : 0;
}

GapView gap_view(const dm::GapEvent& gap, const dm::MeetingRecord& record, const std::vector<dm::Revision>& revisions,
                 const dm::PausedHostTime& paused) {
  GapView view;
  view.track = track_payload(gap.track);
  view.kind = gap_kind_word(gap.kind);
  view.at_ms = gap_offset_ms(gap, record.started_at_unix_ms, paused);
  view.length_ms = gap_length_ms(gap.range);
  // Tested before the meeting's state, so a gap that cannot be repaired reads as not recovered
  // even while the meeting is still running.
  if (!gap.repairable) {
    view.repair = "not_recovered";
  } else if (!settled(record)) {
    view.repair = "pending";
  } else {
    switch (dm::gap_repair(gap.track, gap.range, revisions)) {
      case dm::GapRepair::Repaired: view.repair = "repaired"; break;
      case dm::GapRepair::PartlyRepaired: view.repair = "partly_repaired"; break;
      case dm::GapRepair::NotRecovered: view.repair = "not_recovered"; break;
    }
  }
  return view;
}

Result<MeetingDetail, std::string> detail_from_store(dm::MeetingStore& store, std::string_view meeting_id,
                                                     dravo::speaker::SpeakerStore* voices) {
  auto record = record_or_missing(store, meeting_id);
  if (!record) return Err(record.error());
  // The view shows each line's text, never its raw text.
  auto lines = store.shown_utterances(meeting_id);
  if (!lines) return Err(store_error(lines.error()));
  auto gaps = store.gaps(meeting_id);
  if (!gaps) return Err(store_error(gaps.error()));
  // Lines, gaps and the timeline read on the meeting's clock: paused time left out.
  const dm::PausedHostTime paused(*gaps);
  // Shifts the lines in place, once. The gaps keep their stored times, because gap_offset_ms
  // applies the same shift to the kinds that need it.
  paused.shift(*lines);
  std::vector<dm::Revision> revisions;
  const bool any_repairable =
      std::any_of(gaps->begin(), gaps->end(), [](const dm::GapEvent& g) { return g.repairable; });
  // Skips the read when gap_view would not look at the revisions; the empty list is then harmless
  // because no gap reaches gap_repair.
  if (settled(*record) && any_repairable) {
    auto read = store.revisions(meeting_id);
    if (!read) return Err(store_error(read.error()));
    revisions = std::move(*read);
  }
  auto notes = store.notes(meeting_id);
  if (!notes) return Err(store_error(notes.error()));
  auto items = store.action_items(meeting_id);
  if (!items) return Err(store_error(items.error()));
  auto speakers = store.speakers(meeting_id);
  if (!speakers) return Err(store_error(speakers.error()));
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(*lines);

  MeetingDetail detail;
  detail.speakers = speaker_rows(*speakers, *lines, order, voices);
  auto traces = store.traces(meeting_id);
  if (!traces) return Err(store_error(traces.error()));
  if (*traces) detail.summary_line = dm::summary_line(**traces);
  // Both the record and the trace must say the notes were written, and a trace without the failure
  // flag counts as not failed.
  if (*traces && (*traces)->notes && record->notes == dm::NotesState::Written)
    detail.items_failed =
        (*traces)->notes->state == dm::NotesState::Written && (*traces)->notes->items_failed.value_or(false);

  detail.context = MeetingContextView::of(*record, *notes);
  detail.row = row_for(*record, dm::LineSpeakers::of(*lines), *speakers, RowSummary::of(*notes, *items));
  for (const auto& gap : *gaps) detail.gaps.push_back(gap_view(gap, *record, revisions, paused));
  if (*notes) detail.notes = notes_panel(**notes);
  for (const auto& item : *items) {
    detail.action_items.push_back(action_item_row(item, *lines, *speakers, order, record->started_at_unix_ms));
    // One touched item is enough to set the flag for the whole list.
    if (touched_by_user(item)) detail.items_edited = true;
  }
  if (record->invite) detail.invite_names = dm::people_names(*record->invite);
  // Last: each line's text moves into its row.
  detail.utterances = transcript_rows(std::move(*lines), *speakers, order, record->started_at_unix_ms);
  // Built from the finished rows, since the lines were moved from just above.
  detail.speaker_spans = speaker_spans(detail.utterances);
  return detail;
}

}  // namespace dravo::app::meeting
