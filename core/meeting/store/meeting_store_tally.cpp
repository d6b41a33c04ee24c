/*
 * Counts a meeting's lines by speaker and keeps those counts in step with the stored lines.
 * LineTally does the arithmetic, tally_stored_lines counts a whole meeting afresh, and TallyEdit
 * carries counts through one write transaction. TallyEdit reads a line's old row to learn whose
 * count to lower, so a change must be announced before that row is overwritten or removed. Edits
 * gather in entries_ and reach the table at the flush.
 */
#include "core/meeting/store/meeting_store_tally.h"

#include <algorithm>

#include "core/base/lmdb/keys.h"
#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/speaker_labels.h"
#include "core/meeting/store/store_impl.h"
#include "core/meeting/store/transcript_codec.h"

namespace dravo::meeting {

json::Result<SpeakerLines> decode_json(const json::Value& v, json::Tag<SpeakerLines>);
void encode_json(json::Writer& w, const SpeakerLines& value);
json::Result<LineTally> decode_json(const json::Value& v, json::Tag<LineTally>);
void encode_json(json::Writer& w, const LineTally& value);

namespace {

using codec::read_record;
using codec::write_record;

constexpr auto kSpeakerLinesFields = [](auto& r, auto& f) {
  f.required("speaker", r.speaker);
  f.required("lines", r.lines);
};

constexpr auto kLineTallyFields = [](auto& r, auto& f) {
  f.required("microphone", r.microphone);
  f.required("system", r.system);
  f.required("named", r.named);
};

// Binary search, so `named` must be ascending. The result may be the end or another speaker's
// share, which is why callers compare the speaker before using it.
std::vector<SpeakerLines>::iterator share_of(std::vector<SpeakerLines>& named, const SpeakerId& speaker) {
  return std::lower_bound(named.begin(), named.end(), speaker,
                          [](const SpeakerLines& s, const SpeakerId& id) { return s.speaker < id; });
}

MeetingResult<bool> has_stored_line(lmdb::Txn& txn, lmdb::Table utterances, std::string_view meeting_id) {
  lmdb::Cursor cur = txn.cursor(utterances);
  auto at = cur.seek(lmdb::text_prefix_begin(meeting_id));
  if (!at) return Err(storage(at.error()));
  // The seek may land on a later meeting's row, so a hit counts only below the end of this
  // meeting's prefix.
  return *at && (*at)->key < std::string_view(lmdb::text_prefix_end(meeting_id));
}

}  // namespace

DRAVO_RECORD_CODEC(SpeakerLines, "SpeakerLines", 2, kSpeakerLinesFields)
DRAVO_RECORD_CODEC(LineTally, "LineTally", 3, kLineTallyFields)

void LineTally::add(const Attribution& who) {
  if (const SpeakerId* s = who.named()) {
    auto at = share_of(named, *s);
    // Inserting at the search position keeps the order: sys-1 goes between sys-0 and sys-2 with 0
    // lines, then rises to 1. The iterator is taken again because the insertion may invalidate it.
    if (at == named.end() || at->speaker != *s) at = named.insert(at, SpeakerLines{*s, 0});
    ++at->lines;
  } else {
    ++(who.track == SpoolTrack::Microphone ? microphone : system);
  }
}

bool LineTally::remove(const Attribution& who) {
  if (const SpeakerId* s = who.named()) {
    auto at = share_of(named, *s);
    if (at == named.end() || at->speaker != *s) return false;
    // A share left at 0 would still be named by speakers().
    if (--at->lines == 0) named.erase(at);
    return true;
  }
  uint64_t& n = who.track == SpoolTrack::Microphone ? microphone : system;
  // The count is unsigned, so lowering 0 would wrap to a huge number.
  if (n == 0) return false;
  --n;
  return true;
}

LineSpeakers LineTally::speakers() const {
  LineSpeakers out;
  out.lines = microphone + system;
  for (const SpeakerLines& s : named) {
    out.lines += s.lines;
    out.named.push_back(s.speaker);
  }
  out.provisional_microphone = microphone > 0;
  return out;
}

// What a tally of the lines would answer, without counting each speaker's share: every
// line is counted once, and a line of the speaker just seen adds no name.
LineSpeakers LineSpeakers::of(const std::vector<Utterance>& lines) {
  LineSpeakers out;
  out.lines = lines.size();
  const SpeakerId* last = nullptr;
  for (const Utterance& line : lines) {
    const SpeakerId* s = line.attribution.named();
    if (!s) {
      if (line.attribution.track == SpoolTrack::Microphone) out.provisional_microphone = true;
      continue;
    }
    // Only a shortcut for runs of one speaker. For sys-2, sys-2, sys-0, sys-2 the second line
    // stops here, while the fourth is searched for and found already named.
    if (last && same_short_text(*last, *s)) continue;
    last = s;
    auto at = std::lower_bound(out.named.begin(), out.named.end(), *s);
    if (at == out.named.end() || *at != *s) out.named.insert(at, *s);
  }
  return out;
}

MeetingResult<std::string> encode_row(const LineTally& row) { return codec::encode_row_of(row); }
MeetingResult<LineTally> decode_line_tally_row(std::string_view bytes) {
  return codec::decode_row_of<LineTally>(bytes);
}

MeetingResult<StoredLines> tally_stored_lines(lmdb::Txn& txn, lmdb::Table utterances, std::string_view meeting_id) {
  StoredLines out;
  std::map<UtteranceId, Attribution> by_id;
  auto walked = MeetingStoreState::walk_meeting(
      txn, utterances, meeting_id, [&](std::string_view key, std::string_view value) -> Status<MeetingStoreError> {
        auto line = decode_utterance_row(value);
        if (!line) return Err(std::move(line.error()));
        // TallyEdit::change finds the old line by this key, so it would miss a line kept under
        // another. The check comes before the id is moved from below.
        if (key != row_key(line->id.meeting_id, line->id.seq)) out.keyed = false;
        by_id.insert_or_assign(std::move(line->id), std::move(line->attribution));
        return {};
      });
  if (!walked) return Err(std::move(walked.error()));
  // Counting waits for the walk to end, so an id met twice counts once, for its last attribution.
  for (const auto& [id, who] : by_id) out.tally.add(who);
  return out;
}

// Loads a meeting once per edit; later changes build on the cached entry, since the table is stale
// until the flush. The pointer stays good because std::map does not move its elements. An id that
// cannot be a key gets an entry with neither tally nor drop.
MeetingResult<TallyEdit::Entry*> TallyEdit::entry(std::string_view meeting_id) {
  if (auto at = entries_.find(meeting_id); at != entries_.end()) return &at->second;
  Entry e;
  if (keyable_id(meeting_id)) {
    auto bytes = txn_.get(tallies_, meeting_id);
    if (!bytes) return Err(storage(bytes.error()));
    if (*bytes) {
      auto row = decode_line_tally_row(**bytes);
      if (row) e.tally = std::move(*row);
      else e.drop = true;
    } else {
      auto any = has_stored_line(txn_, utterances_, meeting_id);
      if (!any) return Err(std::move(any.error()));
      // With lines already stored but no row, starting from zero would undercount, so the tally
      // stays empty.
      if (!*any) e.tally = LineTally{};  // the meeting's first line
    }
  }
  return &entries_.emplace(std::string(meeting_id), std::move(e)).first->second;
}

Status<MeetingStoreError> TallyEdit::change(std::string_view meeting_id, uint64_t seq, const Utterance* fresh) {
  auto e = entry(meeting_id);
  if (!e) return Err(std::move(e.error()));
  Entry& at = **e;
  if (!at.tally) return {};
  auto old = txn_.get(utterances_, row_key(meeting_id, seq));
  if (!old) return Err(storage(old.error()));
  if (*old) {
    auto line = decode_utterance_row(**old);
    // A failed remove means the tally disagrees with the stored line, so it is given up just as
    // for a line that does not decode.
    if (!line || !at.tally->remove(line->attribution)) {
      // The row no longer tells the lines apart: the list reads them whole until the
      // next opening counts them again.
      at.tally.reset();
      at.drop = true;
      return {};
    }
  }
  // A replacement is a removal plus an addition: with sys-0 at 2, moving one line to sys-2 leaves
  // each at 1.
  if (fresh) at.tally->add(fresh->attribution);
  return {};
}

// Entries with neither tally nor drop are passed over. An error returns at once, with earlier rows
// already changed in the transaction.
Status<MeetingStoreError> TallyEdit::flush() {
  for (const auto& [id, e] : entries_) {
    if (e.tally) {
      auto bytes = encode_row(*e.tally);
      if (!bytes) return Err(std::move(bytes.error()));
      if (auto p = txn_.put(tallies_, id, *bytes); !p) return Err(storage(p.error()));
    } else if (e.drop) {
      if (auto d = txn_.del(tallies_, id); !d) return Err(storage(d.error()));
    }
  }
  return {};
}

}  // namespace dravo::meeting
