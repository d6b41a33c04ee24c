/*
 * Gives lines of a meeting, or words within them, to one speaker. give_words() checks the meeting
 * and the selection, finds or makes the receiver and calls give(), which plans cuts and speaker
 * changes on a loaded set and stores them as one batch, starting over if the store says the
 * meeting has moved. Positions are byte offsets, tied to the text the caller saw by the line's
 * revision. The moves, action items and note numbers are written after that batch, in separate
 * steps, so an error there is returned with the words already given.
 */
#include "app/meeting/words.h"

#include <algorithm>
#include <tuple>

#include "app/meeting/naming.h"
#include "app/meeting/rows.h"
#include "core/base/unicode.h"
#include "core/meeting/store/speaker_labels.h"
#include "core/meeting_records/revision.h"
#include "core/meeting_records/timeline.h"
#include "core/speaker/attribution.h"

namespace dravo::app::meeting::corrections {

namespace dm = dravo::meeting;

namespace {

// The first try counts, so a conflict is tried again at most twice.
constexpr int kGiveAttempts = 3;
constexpr std::string_view kLinesGone = "Those lines are no longer part of this meeting.";
constexpr std::string_view kOtherMeeting = "Those lines belong to another meeting.";
constexpr std::string_view kWordsGone = "Those words are no longer in that line.";
constexpr std::string_view kNothingToGive = "Nothing to give.";

// 0, the text's length, or the first byte of a character.
bool at_character(std::string_view text, uint64_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  // In UTF-8 the later bytes of a character have the form 10xxxxxx. For "é", stored as C3 A9,
  // offsets 0 and 2 pass and offset 1 does not. The length test comes first so that the index
  // stays inside the text.
  return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

GiveOutcome refused(std::string text) {
  GiveOutcome out;
  out.kind = GiveOutcome::Kind::Refused;
  out.refusal = std::move(text);
  return out;
}

GiveOutcome outcome_of(GiveOutcome::Kind kind) {
  GiveOutcome out;
  out.kind = kind;
  return out;
}

// The pointer goes into `set`, so it has to be looked up again after a plan has changed the set.
const dm::Utterance* line_with_seq(const dm::UtteranceSet& set, uint64_t seq) {
  for (const auto& u : set.utterances)
    if (u.id.seq == seq) return &u;
  return nullptr;
}

// The span covers all the samples of the line, so the whole line changes speaker. Giving only a
// part requires that part to be cut into a line of its own first.
dm::Revision speaker_span_for(const dm::Utterance& line, const dm::SpeakerAssignment& receiver) {
  return dm::Revision{"", line.track, line.id.seq, 0, dm::SpeakerSpan{line.samples, receiver.speaker, true, false}, {}};
}

}  // namespace

// One bad piece fails the whole selection. Otherwise the result has one entry for each selected
// line, and it may be empty, which callers must handle.
Result<std::vector<Selected>, std::string> resolve_pieces(const std::vector<dm::Utterance>& lines,
                                                          std::string_view meeting_id,
                                                          const std::vector<GivePiece>& pieces) {
  std::vector<Selected> entries;
  for (const auto& piece : pieces) {
    auto id = dm::UtteranceId::parse(piece.row_id);
    if (!id) return Err(std::string(kLinesGone));
    if (id->meeting_id != meeting_id) return Err(std::string(kOtherMeeting));
    auto line = std::find_if(lines.begin(), lines.end(), [&](const dm::Utterance& u) { return u.id == *id; });
    if (line == lines.end()) return Err(std::string(kLinesGone));
    // An equal revision means the text is the one the offsets were picked in. Without this check
    // they could point at other words.
    if (line->revision != piece.revision) return Err(std::string(kLineChanged));
    if (piece.start > piece.end || piece.end > line->text.size() || !at_character(line->text, piece.start) ||
        !at_character(line->text, piece.end))
      return Err(std::string(kWordsGone));
    // An empty piece has still passed the checks above, so a stale one is refused, but it selects
    // nothing.
    if (piece.start == piece.end) continue;
    // Pieces of one line become a single range that covers them all: 0 to 5 and 10 to 14 give 0 to
    // 14, including what lies between them.
    auto known = std::find_if(entries.begin(), entries.end(), [&](const Selected& e) { return e.line.id == *id; });
    if (known != entries.end()) {
      known->start = std::min(known->start, piece.start);
      known->end = std::max(known->end, piece.end);
    } else {
      entries.push_back({*line, piece.start, piece.end});
    }
  }
  std::vector<Selected> kept;
  for (auto& entry : entries) {
    // Microphone lines are skipped without an error, so a selection made only of them comes back
    // empty.
    if (entry.line.track == dm::SpoolTrack::Microphone) continue;
    const dm::Range words = dm::expand_to_words(entry.line.text, {entry.start, entry.end});
    if (words.empty()) continue;
    entry.start = words.start;
    entry.end = words.end;
    kept.push_back(std::move(entry));
  }
  // give() works through the lines in this order, by track and then by start. Lines equal in both
  // keep the order they were picked in.
  std::stable_sort(kept.begin(), kept.end(), [](const Selected& a, const Selected& b) {
    return std::tie(a.line.track, a.line.samples.start) < std::tie(b.line.track, b.line.samples.start);
  });
  return kept;
}

Result<dm::SpeakerAssignment, std::string> named_speaker(dm::MeetingStore& store, std::string_view meeting_id,
                                                         std::string_view name,
                                                         const std::vector<dm::Utterance>& lines) {
  // Only the ends are trimmed and the rest is compared exactly: " Ana " finds a speaker shown as
  // "Ana", while "ana" does not.
  const std::string trimmed(unicode::trim_white_space(name));
  if (trimmed.empty()) return Err(std::string("Give these lines a name first."));
  auto rows = store.speakers(meeting_id);
  if (!rows) return Err(store_error(rows.error()));
  const dm::SpeakerOrder order = dm::SpeakerOrder::of(lines);
  const auto turns = speaker_turns(*rows, lines);
  // A speaker matches by the name presented under this meeting's order, and only if the speaker
  // list shows it. A name held by a hidden row therefore makes a new speaker. `turns` is read at
  // the same index as the rows.
  for (size_t i = 0; i < rows->size(); ++i)
    if (shown_in_speaker_list((*rows)[i], turns[i]) && (*rows)[i].presentation_name(order) == trimmed)
      return (*rows)[i];
  dm::SpeakerAssignment made = dravo::speaker::assignment_of(
      std::string(meeting_id), true, dravo::speaker::named_track(*rows), dravo::speaker::SpeakerDecision::nobody(), {});
  made.display_name = trimmed;
  if (auto written = store.insert_speakers({made}); !written) return Err(store_error(written.error()));
  return made;
}

// Keeps the order of `rows` and leaves out the unplaced speaker. give() compares the result before
// and after its changes to find who lost their last line.
std::vector<dm::SpeakerAssignment> speakers_in_use(const std::vector<dm::SpeakerAssignment>& rows,
                                                   const std::vector<dm::Utterance>& lines) {
  std::vector<dm::SpeakerAssignment> used;
  for (const auto& row : rows) {
    if (dm::is_unplaced_speaker(row.speaker)) continue;
    if (std::any_of(lines.begin(), lines.end(),
                    [&](const dm::Utterance& u) { return names_speaker(u.attribution, row); }))
      used.push_back(row);
  }
  return used;
}

std::vector<dm::Utterance> given_rows(const std::vector<dm::Utterance>& lines, const dm::SpeakerAssignment& receiver) {
  std::vector<dm::Utterance> out;
  for (const auto& line : lines)
    if (names_speaker(line.attribution, receiver)) out.push_back(line);
  return out;
}

GiveOutcome give(dm::MeetingStore& store, std::string_view meeting_id,
                 const std::vector<dm::SpeakerAssignment>& speakers, const std::vector<GivePiece>& pieces,
                 const dm::SpeakerAssignment& receiver) {
  for (int attempt = 0; attempt < kGiveAttempts; ++attempt) {
    // Each attempt starts from a fresh load and resolves the pieces again. If the conflicting
    // write changed a selected line, the revision check refuses it and the loop ends.
    auto set = store.load_set(meeting_id);
    if (!set) {
      GiveOutcome out = outcome_of(GiveOutcome::Kind::StoreError);
      out.error = set.error();
      return out;
    }
    // The order, the speakers in use and the starting point of the moves are taken now, because
    // applying the plan changes `set` in place.
    std::vector<std::string> order_before = dm::SpeakerOrder::of(set->utterances).ids();
    const auto in_use_before = speakers_in_use(speakers, set->utterances);
    dm::Moves moves = dm::Moves::create(*set);
    dm::RevisionPlan plan;

    auto selection = resolve_pieces(set->utterances, meeting_id, pieces);
    if (!selection) return refused(selection.error());
    for (const auto& entry : *selection) {
      // Lines the receiver already has are left out of the plan. If that is true of every line,
      // the plan stays empty and nothing is written.
      if (names_speaker(entry.line.attribution, receiver)) continue;
      // entry.line is a copy made before the plan began, so the line is found again in the set as
      // it stands now.
      const dm::Utterance* target = line_with_seq(*set, entry.line.id.seq);
      if (!target) return refused(std::string(kLineChanged));
      if (entry.start != 0 || entry.end != target->text.size()) {
        const uint64_t length = target->text.size();
        std::vector<uint64_t> cuts;
        // Only points inside the line are cuts. In a line of 20 bytes, 0 to 5 cuts at 5, 5 to 12
        // cuts at 5 and 12, and 12 to 20 cuts at 12.
        if (entry.start > 0 && entry.start < length) cuts.push_back(entry.start);
        if (entry.end > 0 && entry.end < length) cuts.push_back(entry.end);
        const dm::Revision cut{
            "", target->track, target->id.seq, 0, dm::Cut{cuts, entry.start == 0 ? 1u : 0u, dm::CutBy::Person}, {}};
        if (!plan.apply(*set, cut, dm::AnchorPair{})) return refused(std::string(kLineChanged));
        // The part to give is the one whose range in the uncut text equals the selection exactly.
        // Its new number then leads to the line that the speaker change is applied to.
        const auto& parts = plan.revisions.back().parts;
        auto part = std::find_if(parts.begin(), parts.end(), [&](const dm::RevisionPart& p) {
          return p.before == dm::Range{entry.start, entry.end};
        });
        if (part == parts.end()) return refused(std::string(kLineChanged));
        target = line_with_seq(*set, part->id.seq);
        if (!target) return refused(std::string(kLineChanged));
      }
      if (!plan.apply(*set, speaker_span_for(*target, receiver), dm::AnchorPair{}))
        return outcome_of(GiveOutcome::Kind::NothingToGive);
    }
    if (plan.empty()) return outcome_of(GiveOutcome::Kind::NothingToGive);

    const auto in_use_after = speakers_in_use(speakers, set->utterances);
    // Both lists are drawn from the same `speakers`, so a row missing from the second one has lost
    // its last line through this plan.
    std::vector<dm::SpeakerAssignment> left;
    for (const auto& row : in_use_before)
      if (std::find(in_use_after.begin(), in_use_after.end(), row) == in_use_after.end()) left.push_back(row);
    moves.step(*set, dm::MoveBy::Person);

    auto stored = store.apply_revisions(*set, plan.revisions);
    if (stored) {
      GiveOutcome out = outcome_of(GiveOutcome::Kind::Given);
      out.changed = plan.utterances;
      out.left_without_lines = std::move(left);
      out.order_before = std::move(order_before);
      out.moves = std::move(moves);
      return out;
    }
    // Only Moved leads to another attempt; any other store error is returned at once.
    if (stored.error().kind() != dm::MeetingStoreError::Kind::Moved) {
      GiveOutcome out = outcome_of(GiveOutcome::Kind::StoreError);
      out.error = stored.error();
      return out;
    }
  }
  return outcome_of(GiveOutcome::Kind::ConflictPersisted);
}

Result<std::vector<dm::Utterance>, std::string> give_words(dm::MeetingStore& store, std::string_view meeting_id,
                                                           const std::vector<GivePiece>& pieces,
                                                           const MeetingRowsTarget& target) {
  if (pieces.empty()) return Err(std::string("Pick the words to give first."));
  auto record = record_or_missing(store, meeting_id);
  if (!record) return Err(record.error());
  if (!words_givable(*record)) {
    const auto kind = record->state.kind;
    if (kind == dm::MeetingState::Kind::Recording || kind == dm::MeetingState::Kind::Sealed)
      return Err(std::string("Words can be given to someone once the meeting is saved."));
    return Err(std::string("Words can be given to someone once the notes are written."));
  }
  // The selection is checked here although give() resolves it again, because named_speaker() may
  // store a new speaker. A selection that is bad or empty must be turned away before that.
  auto set = store.load_set(meeting_id);
  if (!set) return Err(store_error(set.error()));
  auto selection = resolve_pieces(set->utterances, meeting_id, pieces);
  if (!selection) return Err(selection.error());
  if (selection->empty()) return Err(std::string(kNothingToGive));

  dm::SpeakerAssignment receiver;
  if (target.kind == MeetingRowsTarget::Kind::Speaker) {
    auto row = speaker_assignment(store, meeting_id, target.local_id);
    if (!row) return Err(row.error());
    if (!*row || dm::is_unplaced_speaker((*row)->speaker)) return Err(std::string(kSpeakerGone));
    receiver = std::move(**row);
  } else {
    auto row = named_speaker(store, meeting_id, target.name, set->utterances);
    if (!row) return Err(row.error());
    receiver = std::move(*row);
  }
  // Read after the receiver is settled, so that a speaker just made by named_speaker() is in the
  // list.
  auto speakers = store.speakers(meeting_id);
  if (!speakers) return Err(store_error(speakers.error()));

  GiveOutcome outcome = give(store, meeting_id, *speakers, pieces, receiver);
  switch (outcome.kind) {
    case GiveOutcome::Kind::Refused: return Err(outcome.refusal);
    case GiveOutcome::Kind::NothingToGive: return Err(std::string(kNothingToGive));
    case GiveOutcome::Kind::ConflictPersisted: return Err(std::string(kLineChanged));
    case GiveOutcome::Kind::StoreError: return Err(store_error(*outcome.error));
    case GiveOutcome::Kind::Given: break;
  }
  // give() fills in the moves only for Given, and the switch has returned for the other kinds.
  outcome.moves->write(store, meeting_id);
  // A speaker left without lines passes their action items on to the receiver; one who keeps a
  // line keeps the items.
  for (const auto& left : outcome.left_without_lines)
    if (auto moved = move_action_items(store, meeting_id, left, receiver); !moved) return Err(moved.error());
  // The notes were numbered by the speaker order before the change, so that older order is passed
  // along.
  if (auto renumbered = renumber_notes(store, meeting_id, outcome.order_before, receiver.speaker); !renumbered)
    return Err(renumbered.error());
  // A cut also changes the parts that stay with the former speaker. Those are filtered out, and
  // only the receiver's lines are returned.
  return given_rows(outcome.changed, receiver);
}

}  // namespace dravo::app::meeting::corrections
