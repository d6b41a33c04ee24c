// The meeting store's transcript tables: "utterances", "gaps" and "revisions", with
// the revision check that refuses to overwrite rows another writer moved.
#include <lmdb.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/base/json_cursor.h"
#include "core/meeting/store/codec_support.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/meeting_store_tally.h"
#include "core/meeting/store/store_impl.h"
#include "core/meeting/store/transcript_codec.h"

namespace dravo::meeting {
namespace {

using Impl = LmdbMeetingStore::Impl;

// Timeline order (timeline.h): start of host_ms, then track, then seq.
bool before_in_timeline(const Utterance& a, const Utterance& b) {
  if (a.host_ms.start != b.host_ms.start) return a.host_ms.start < b.host_ms.start;
  if (a.track != b.track) return a.track < b.track;
  return a.id.seq < b.id.seq;
}

// The meeting's stored utterance rows, decoded, in key order. Whether they are strictly
// in id order and in timeline order is seen row by row, while each is in the cache.
struct UtteranceRows {
  std::vector<Utterance> rows;
  bool by_id = true;
  bool by_time = true;
};

// How many lines the meeting's tally counts: room for its rows before they are read
// (only a hint, never above the rows the table holds; no tally, or one that does not
// read, gives none).
size_t counted_lines(lmdb::Txn& txn, lmdb::Table tallies, lmdb::Table lines, std::string_view id) {
  if (!keyable_id(id)) return 0;
  auto bytes = txn.get(tallies, id);
  if (!bytes || !*bytes) return 0;
  auto tally = decode_line_tally_row(**bytes);
  if (!tally) return 0;
  uint64_t n = tally->microphone + tally->system;
  for (const SpeakerLines& s : tally->named) n += s.lines;
  MDB_stat stat{};
  if (mdb_stat(txn.raw(), lines.dbi, &stat) != 0) return 0;
  return static_cast<size_t>(std::min<uint64_t>(n, stat.ms_entries));
}

Status<MeetingStoreError> read_utterance_rows(Impl& s, lmdb::Txn& txn, std::string_view id, RawText raw,
                                              UtteranceRows& out) {
  out.rows.reserve(counted_lines(txn, s.line_speakers, s.utterances, id));
  const auto take = [&](std::string_view value) -> Status<MeetingStoreError> {
    // Read in its place in the list when the bytes are in the writer's form; any other
    // form, or a fault, goes through the row decoder, which names the fault.
    Utterance& row = out.rows.emplace_back();
    if (!read_compact_row(value, row, raw)) {
      auto decoded = decode_utterance_row(value);
      if (!decoded) {
        out.rows.pop_back();
        return Err(std::move(decoded.error()));
      }
      row = std::move(*decoded);
      if (raw == RawText::Passed) row.raw_text = std::string();
    }
    if (out.rows.size() > 1) {
      const Utterance& before = out.rows[out.rows.size() - 2];
      out.by_id = out.by_id && before.id < row.id;
      out.by_time = out.by_time && !before_in_timeline(row, before);
    }
    return {};
  };
  // The walk runs one row ahead of the reading: each row's bytes are asked of memory
  // when the cursor reaches it and read a step later, when they have come. Rows are
  // still read in key order, and a row that fails is still met before a later step's
  // fault of the walk.
  // A key from the seek on is the meeting's while it starts with the id's key (the
  // range up to text_prefix_end), compared inline.
  const std::string begin = lmdb::text_prefix_begin(id);
  const auto in_range = [&](std::string_view key) {
    return key.size() >= begin.size() && json::detail::same_bytes(key.data(), begin.data(), begin.size());
  };
  lmdb::Cursor cur = txn.cursor(s.utterances);
  std::optional<std::string_view> ahead;
  auto at = cur.seek(begin);
  for (; at && *at && in_range((*at)->key); at = cur.next()) {
    codec::prefetch((*at)->value);
    if (ahead)
      if (auto t = take(*ahead); !t) return t;
    ahead = (*at)->value;
  }
  if (ahead)
    if (auto t = take(*ahead); !t) return t;
  if (!at) return Err(storage(at.error()));
  return {};
}

// The meeting's lines as `utterances` answers them.
MeetingResult<std::vector<Utterance>> read_lines(Impl& s, std::string_view meeting_id, RawText raw) {
  auto rows = s.read<UtteranceRows>([&](lmdb::Txn& txn) -> MeetingResult<UtteranceRows> {
    UtteranceRows out;
    if (auto r = read_utterance_rows(s, txn, meeting_id, raw, out); !r) return Err(std::move(r.error()));
    return out;
  });
  if (!rows) return Err(std::move(rows.error()));
  // One row per id (a later row with the same id wins), in id order, then timeline.
  // Rows come in key order, which is id order unless a row's own id is not its key.
  std::vector<Utterance>& by_id = rows->rows;
  if (!rows->by_id) {
    auto id_less = [](const Utterance& a, const Utterance& b) { return a.id < b.id; };
    std::stable_sort(by_id.begin(), by_id.end(), id_less);
    std::vector<Utterance> unique;
    unique.reserve(by_id.size());
    for (size_t i = 0; i < by_id.size(); ++i)
      if (i + 1 == by_id.size() || by_id[i].id != by_id[i + 1].id) unique.push_back(std::move(by_id[i]));
    by_id = std::move(unique);
  } else if (rows->by_time) {
    return std::move(by_id);  // most often: the ids already follow the timeline
  }
  std::vector<Utterance> out;
  out.reserve(by_id.size());
  for (const Utterance* u : Timeline::ordered(by_id)) out.push_back(std::move(by_id[u - by_id.data()]));
  return out;
}

// Which utterance rows a revised set writes and removes, and which moved.
struct RowPlan {
  std::vector<const Utterance*> write;
  std::vector<uint64_t> remove;
  std::vector<uint64_t> moved;
};

// Compares the set with the store: `stored(seq)` answers the stored row's revision (or
// none when there is no row). Only rows the set added, changed or dropped are asked.
template <typename Stored>
MeetingResult<RowPlan> plan_rows(const UtteranceSet& set, Stored&& stored) {
  RowPlan plan;
  std::vector<uint64_t> present;
  present.reserve(set.utterances.size());
  for (const Utterance& u : set.utterances) {
    present.push_back(u.id.seq);
    const auto loaded = set.index.find(u.id.seq);
    if (loaded != set.index.end() && loaded->second == u.revision) continue;  // unchanged
    MeetingResult<std::optional<uint32_t>> now = stored(u.id.seq);
    if (!now) return Err(std::move(now.error()));
    // Changed: the stored row must still be as loaded. Added: there must be no row.
    const bool ok = loaded != set.index.end() ? *now == loaded->second : !*now;
    if (ok) plan.write.push_back(&u);
    else plan.moved.push_back(u.id.seq);
  }
  std::sort(present.begin(), present.end());
  for (const auto& [seq, revision] : set.index) {
    if (std::binary_search(present.begin(), present.end(), seq)) continue;  // still in the set
    MeetingResult<std::optional<uint32_t>> now = stored(seq);
    if (!now) return Err(std::move(now.error()));
    if (*now == revision) plan.remove.push_back(seq);
    else plan.moved.push_back(seq);
  }
  std::sort(plan.moved.begin(), plan.moved.end());
  plan.moved.erase(std::unique(plan.moved.begin(), plan.moved.end()), plan.moved.end());
  return plan;
}

// Inserts a revision row unless its key is taken; a stored row that differs is kept
// and named in a warning (two revisions that named none of their targets under one
// seq and number would otherwise vanish without a word).
Status<MeetingStoreError> insert_revision(lmdb::Txn& txn, lmdb::Table t, const std::string& meeting_id,
                                          const Revision& revision, std::set<std::string>& warned) {
  Revision row = revision;
  row.meeting_id = meeting_id;
  auto json = encode_row(row);
  if (!json) return Err(std::move(json.error()));
  const std::string key = LmdbMeetingStore::revision_key(meeting_id, row.seq, row.revision);
  auto stored = txn.get(t, key);
  if (!stored) return Err(storage(stored.error()));
  if (!*stored) return Impl::put(txn, t, key, *json);
  if (**stored == *json) return {};
  auto old = decode_revision_row(**stored);
  if ((!old || !(*old == row)) && warned.insert(key).second)
    log::warn(kTarget, "a revision row is already stored under this key and differs; the stored row is kept",
              {{"meeting_id", meeting_id}, {"seq", row.seq}, {"revision", row.revision}});
  return {};
}

}  // namespace

std::string LmdbMeetingStore::revision_key(std::string_view id, uint64_t seq, uint32_t revision) {
  return lmdb::KeyWriter().text(id).u64(seq).u32(revision).bytes();
}

MeetingResult<UtteranceSet> MeetingStore::load_set(std::string_view meeting_id) {
  auto rows = utterances(meeting_id);
  if (!rows) return Err(std::move(rows.error()));
  auto revs = revisions(meeting_id);
  if (!revs) return Err(std::move(revs.error()));
  UtteranceIds ids = UtteranceIds::resume_past(std::string(meeting_id), *rows, *revs);
  return UtteranceSet::from_parts(std::move(ids), std::move(*rows), std::move(*revs));
}

Status<MeetingStoreError> LmdbMeetingStore::write_utterance_batch(const std::vector<Utterance>& batch) {
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    TallyEdit tallies(txn, s.line_speakers, s.utterances);
    for (const Utterance& u : batch) {
      auto json = encode_row(u);
      if (!json) return Err(std::move(json.error()));
      if (auto t = tallies.change(u.id.meeting_id, u.id.seq, &u); !t) return Err(std::move(t.error()));
      if (auto p = Impl::put(txn, s.utterances, meeting_row_key(u.id.meeting_id, u.id.seq), *json); !p)
        return Err(std::move(p.error()));
    }
    if (auto t = tallies.flush(); !t) return Err(std::move(t.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  s.keep_copies(batch, [](const Utterance& u) -> const std::string& { return u.id.meeting_id; });
  return {};
}

MeetingResult<std::vector<Utterance>> LmdbMeetingStore::utterances(std::string_view meeting_id) {
  return read_lines(*impl_, meeting_id, RawText::Kept);
}

MeetingResult<std::vector<Utterance>> LmdbMeetingStore::shown_utterances(std::string_view meeting_id) {
  return read_lines(*impl_, meeting_id, RawText::Passed);
}

MeetingResult<std::vector<Utterance>> MeetingStore::shown_utterances(std::string_view meeting_id) {
  auto lines = utterances(meeting_id);
  if (lines)
    for (Utterance& u : *lines) u.raw_text = std::string();
  return lines;
}

Status<MeetingStoreError> LmdbMeetingStore::write_gaps(std::string_view meeting_id,
                                                       const std::vector<std::pair<uint64_t, GapEvent>>& gaps) {
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    for (const auto& [n, gap] : gaps) {
      auto json = encode_row(gap);
      if (!json) return Err(std::move(json.error()));
      if (auto p = Impl::put(txn, s.gaps, meeting_row_key(meeting_id, n), *json); !p) return Err(std::move(p.error()));
    }
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  s.keep_copy(meeting_id);
  return {};
}

MeetingResult<std::vector<GapEvent>> LmdbMeetingStore::gaps(std::string_view meeting_id) {
  Impl& s = *impl_;
  return s.read<std::vector<GapEvent>>([&](lmdb::Txn& txn) -> MeetingResult<std::vector<GapEvent>> {
    std::vector<GapEvent> out;
    auto walked = Impl::walk_meeting(txn, s.gaps, meeting_id,
                                     [&](std::string_view, std::string_view value) -> Status<MeetingStoreError> {
                                       auto row = decode_gap_row(value);
                                       if (!row) return Err(std::move(row.error()));
                                       out.push_back(std::move(*row));
                                       return {};
                                     });
    if (!walked) return Err(std::move(walked.error()));
    return out;
  });
}

MeetingResult<std::vector<Revision>> LmdbMeetingStore::revisions(std::string_view meeting_id) {
  Impl& s = *impl_;
  return s.read<std::vector<Revision>>([&](lmdb::Txn& txn) -> MeetingResult<std::vector<Revision>> {
    std::vector<Revision> out;
    auto walked = Impl::walk_meeting(txn, s.revisions, meeting_id,
                                     [&](std::string_view, std::string_view value) -> Status<MeetingStoreError> {
                                       auto row = decode_revision_row(value);
                                       if (!row) return Err(std::move(row.error()));
                                       out.push_back(std::move(*row));
                                       return {};
                                     });
    if (!walked) return Err(std::move(walked.error()));
    return out;
  });
}

Status<MeetingStoreError> LmdbMeetingStore::apply_revisions(const UtteranceSet& set,
                                                            const std::vector<Revision>& revisions) {
  if (revisions.empty()) return {};
  const std::string id = revisions.front().meeting_id.empty() ? set.meeting_id() : revisions.front().meeting_id;
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    // The stored revision of a row, read and decoded inside this transaction.
    auto stored = [&](uint64_t seq) -> MeetingResult<std::optional<uint32_t>> {
      auto bytes = txn.get(s.utterances, meeting_row_key(id, seq));
      if (!bytes) return Err(storage(bytes.error()));
      if (!*bytes) return std::optional<uint32_t>{};
      auto row = decode_utterance_row(**bytes);
      if (!row) return Err(std::move(row.error()));
      return std::optional<uint32_t>(row->revision);
    };
    auto plan = plan_rows(set, stored);
    if (!plan) return Err(std::move(plan.error()));
    if (!plan->moved.empty()) return Err(MeetingStoreError::moved(id, plan->moved));
    TallyEdit tallies(txn, s.line_speakers, s.utterances);
    for (const Utterance* u : plan->write) {
      auto json = encode_row(*u);
      if (!json) return Err(std::move(json.error()));
      if (auto t = tallies.change(u->id.meeting_id, u->id.seq, u); !t) return Err(std::move(t.error()));
      if (auto p = Impl::put(txn, s.utterances, meeting_row_key(u->id.meeting_id, u->id.seq), *json); !p)
        return Err(std::move(p.error()));
    }
    for (uint64_t seq : plan->remove) {
      if (auto t = tallies.change(id, seq, nullptr); !t) return Err(std::move(t.error()));
      if (auto d = txn.del(s.utterances, meeting_row_key(id, seq)); !d) return Err(storage(d.error()));
    }
    if (auto t = tallies.flush(); !t) return Err(std::move(t.error()));
    std::set<std::string> warned;  // one warning per key, though the list and the set both hold it
    // The given revisions, then those the set applied in memory (the ones it read
    // from the store are there already).
    auto insert_all = [&](auto begin, auto end) -> Status<MeetingStoreError> {
      for (auto r = begin; r != end; ++r)
        if (auto w = insert_revision(txn, s.revisions, r->meeting_id.empty() ? id : r->meeting_id, *r, warned); !w)
          return w;
      return {};
    };
    const size_t read = std::min(set.stored_revisions, set.revisions.size());
    if (auto w = insert_all(revisions.begin(), revisions.end()); !w) return Err(std::move(w.error()));
    if (auto w = insert_all(set.revisions.begin() + static_cast<std::ptrdiff_t>(read), set.revisions.end()); !w)
      return Err(std::move(w.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  s.keep_copy(id);
  return {};
}

}  // namespace dravo::meeting
