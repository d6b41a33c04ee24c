/*
 * Turns a pass's answer into store rows. write first refuses blank notes, then splits on the
 * scope: a summary-only pass replaces the notes row and returns, while a full pass resolves the
 * items' turn numbers to utterances and replaces notes and items in one call. The turns are built
 * again here, so the utterances and speakers must be the ones the pass itself read, or the numbers
 * point elsewhere.
 */
#include "core/meeting/notes/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/base/time.h"
#include "core/base/unicode.h"
#include "core/meeting/store/speaker_labels.h"

namespace dravo::meeting::notes {
namespace {

NotesFailure store_failure(const MeetingStoreError& e) {
  return NotesFailure::runtime(fmt::format("the notes pass could not write to the meeting store: {}", e.to_string()),
                               "store_error");
}

}  // namespace

// A negative clock cast to unsigned would become a date far in the future, so it reads as 0.
uint64_t system_wall_ms() {
  const int64_t now = unix_millis_now();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

NotesResultOf<NotesWriteReport> NotesWriter::write(const NotesResult& result, const std::vector<Utterance>& utterances,
                                                   const std::vector<SpeakerAssignment>& speakers) const {
  // Turns list their utterances by 32-bit seq. A larger seq is left out rather than cut, as 2^32 +
  // 1 would land on the entry of seq 1. The range spans the whole text in bytes.
  std::map<uint32_t, UtteranceRef> table;
  for (const Utterance& u : utterances)
    if (u.id.seq <= UINT32_MAX) table[static_cast<uint32_t>(u.id.seq)] = UtteranceRef{u.id, {0, u.text.size()}};

  // Notes with nothing in them are no notes: the pass failed, and says why.
  if (result.summary && unicode::trim_white_space(result.summary->title).empty() &&
      unicode::trim_white_space(result.summary->tldr).empty() &&
      unicode::trim_white_space(result.summary->details).empty())
    return Err(NotesFailure::runtime("the notes model answered an empty title, TL;DR and details", "empty_notes"));

  std::optional<NotesRecord> notes;
  if (result.summary)
    notes = NotesRecord{meeting_id_,
                        result.summary->title,
                        result.summary->tldr,
                        result.summary->details,
                        result.summary_version,
                        result.model_id,
                        wall_ms_(),
                        context_rev_};

  if (scope_ == NotesScope::SummaryOnly) {
    if (!notes)
      return Err(NotesFailure::runtime("the notes pass answered no summary; the stored notes are kept", "no_summary"));
    if (auto s = store_->replace_notes(meeting_id_, notes); !s) return Err(store_failure(s.error()));
    return NotesWriteReport{0, true};
  }

  // A pass without a summary keeps the notes row already stored.
  bool summary_written = notes.has_value();
  // The final store call takes notes and items together, so the stored row is read back and
  // written again. summary_written was set before this and stays false.
  if (!notes) {
    auto stored = store_->notes(meeting_id_);
    if (!stored) return Err(store_failure(stored.error()));
    notes = std::move(*stored);
  }

  const SpeakerOrder order = SpeakerOrder::of(utterances);
  // Shown name to the first attribution that has it; a later speaker with the same shown name adds
  // no entry.
  std::vector<std::pair<std::string, Attribution>> names;
  for (const Utterance& u : utterances) {
    std::string shown = speaker_name(u.attribution, speakers, order);
    if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return n.first == shown; }))
      names.emplace_back(std::move(shown), u.attribution);
  }
  const TurnIndex index(utterances, speakers);
  const std::vector<Turn>& turns = index.turns();
  // Turn numbers start at 1; 0 and numbers past the end give null.
  auto turn = [&](uint32_t n) -> const Turn* { return n >= 1 && n <= turns.size() ? &turns[n - 1] : nullptr; };

  std::vector<ActionItem> rows;
  for (size_t k = 0; k < result.items.size(); ++k) {
    const NotesItem& item = result.items[k];
    ActionItem row;
    row.meeting_id = meeting_id_;
    // The position in the answer, not in rows: when item 2 is skipped, item 3 still gets 3.
    row.seq = k + 1;
    // Seqs already used by this item: evidence 1, 1, 2 over turns holding seqs {1, 2} and {3}
    // gives utterances 1, 2, 3 once each.
    std::vector<uint32_t> taken;
    for (uint32_t n : item.evidence) {
      const Turn* t = turn(n);
      if (!t) continue;
      for (uint32_t seq : t->ids) {
        if (std::find(taken.begin(), taken.end(), seq) != taken.end()) continue;
        taken.push_back(seq);
        if (auto it = table.find(seq); it != table.end()) row.evidence.push_back(it->second);
      }
    }
    if (const Turn* t = turn(item.said_by); t && !t->ids.empty()) {
      if (auto it = table.find(t->ids.front()); it != table.end()) row.said_by = it->second;
    }
    // Without a known speaking turn the first evidence stands in; with neither, the item has
    // nothing to rest on and is skipped.
    if (!row.said_by && !row.evidence.empty()) row.said_by = row.evidence.front();
    if (!row.said_by) continue;
    if (item.assignee) {
      // An exact shown name wins and stores the speaker itself; other wording is kept as text if
      // the transcript carries it. An owner that fails both is dropped, but the item stays.
      auto named = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == *item.assignee; });
      if (named != names.end()) row.assignee = Assignee{Assignee::Kind::Speaker, named->second, {}};
      else if (assignee_grounded(*item.assignee, index))
        row.assignee = Assignee{Assignee::Kind::Text, {}, *item.assignee};
    }
    row.text = item.text;
    row.due = item.due;
    row.flagged = item.flag;
    row.state = ActionItemState::Candidate;
    row.edited = false;
    rows.push_back(std::move(row));
  }
  // An empty rows list is written too, and clears the items of an earlier pass.
  if (auto s = store_->replace_notes_and_items(meeting_id_, notes, rows); !s) return Err(store_failure(s.error()));
  return NotesWriteReport{static_cast<uint32_t>(std::min<size_t>(rows.size(), UINT32_MAX)), summary_written,
                          result.items_failed};
}

}  // namespace dravo::meeting::notes
