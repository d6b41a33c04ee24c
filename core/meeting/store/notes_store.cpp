// The meeting store's notes tables: "notes" (one row per meeting) and "action_items"
// ((meeting id, seq) keys, so a meeting's items are one key range in seq order).
#include <limits>

#include "core/base/unicode.h"
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/notes_codec.h"
#include "core/meeting/store/store_impl.h"

namespace dravo::meeting {
namespace {

using Impl = LmdbMeetingStore::Impl;

// Encodes the whole list before any transaction is opened, so one item that cannot be encoded
// stops the call with nothing written. The output has one entry per item in the same order, which
// put_items() relies on.
MeetingResult<std::vector<std::string>> encode_items(const std::vector<ActionItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const ActionItem& item : items) {
    auto bytes = encode_row(item);
    if (!bytes) return Err(std::move(bytes.error()));
    out.push_back(std::move(*bytes));
  }
  return out;
}

Status<MeetingStoreError> put_items(lmdb::Txn& txn, lmdb::Table t, const std::vector<ActionItem>& items,
                                    const std::vector<std::string>& bytes) {
  // items[i] and bytes[i] belong together, so both lists must have the same length and order. The
  // key comes from the item's own meeting_id and seq.
  for (size_t i = 0; i < items.size(); ++i)
    if (auto p = Impl::put(txn, t, LmdbMeetingStore::meeting_row_key(items[i].meeting_id, items[i].seq), bytes[i]); !p)
      return p;
  return {};
}

// The largest seq stored for the meeting, found with one step back from the end of
// its key range.
MeetingResult<std::optional<uint64_t>> last_seq(lmdb::Txn& txn, lmdb::Table t, std::string_view id) {
  // Example: a meeting has items 1, 2 and 5. The seek lands on the first key behind the meeting's
  // range, and one step back gives the key of 5, however many items come before it.
  lmdb::Cursor cur = txn.cursor(t);
  auto after = cur.seek(lmdb::text_prefix_end(id));
  if (!after) return Err(storage(after.error()));
  // When no key lies behind the range, the seek finds nothing to step back from, so the last entry
  // of the table is taken instead.
  auto at = *after ? cur.prev() : cur.last();
  if (!at) return Err(storage(at.error()));
  // No entry precedes the end of the range, for instance because the table is empty.
  if (!*at) return std::optional<uint64_t>{};
  lmdb::KeyReader r((*at)->key);
  auto key_id = r.text();
  auto seq = r.u64();
  // The step back may land on another meeting's row if this one has no items, so the id in the key
  // must match. A key that does not split into exactly an id and a number counts as no item too.
  if (!key_id || *key_id != id || !seq || !r.done()) return std::optional<uint64_t>{};
  return std::optional<uint64_t>(*seq);
}

}  // namespace

// Stores the notes row alone; the notes state on the meeting's own row is not touched, unlike in
// replace_notes().
Status<MeetingStoreError> LmdbMeetingStore::insert_notes(const NotesRecord& notes) {
  auto bytes = encode_row(notes);
  if (!bytes) return Err(std::move(bytes.error()));
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    if (auto p = Impl::put(txn, s.notes, notes.meeting_id, *bytes); !p) return Err(std::move(p.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  // Reached only when the write succeeded, so a failed insert does not touch the copy.
  s.keep_copy(notes.meeting_id);
  return {};
}

// Reads, changes and writes the row within one write transaction, so no other writer can come in
// between. A meeting without notes gives an empty value, and the callback is not run.
MeetingResult<std::optional<NotesRecord>> LmdbMeetingStore::update_notes(std::string_view meeting_id,
                                                                         const ChangeNotes& change) {
  Impl& s = *impl_;
  // The write is an argument of kept(), so it has finished, with its result known, before kept()
  // starts.
  return s.kept(meeting_id,
                s.write<std::optional<NotesRecord>>([&](lmdb::Txn& txn) -> MeetingResult<std::optional<NotesRecord>> {
                  auto bytes = txn.get(s.notes, meeting_id);
                  if (!bytes) return Err(storage(bytes.error()));
                  if (!*bytes) return std::optional<NotesRecord>{};
                  auto row = decode_notes_row(**bytes);
                  if (!row) return Err(std::move(row.error()));
                  NotesRecord changed = std::move(*row);
                  // The callback works on a decoded record, not on the stored bytes. If it leaves
                  // text that cannot be encoded, the function returns before the put.
                  change(changed);
                  changed.meeting_id = std::string(meeting_id);  // the row stays under its key
                  auto out = encode_row(changed);
                  if (!out) return Err(std::move(out.error()));
                  if (auto p = Impl::put(txn, s.notes, changed.meeting_id, *out); !p) return Err(std::move(p.error()));
                  return std::optional<NotesRecord>(std::move(changed));
                }));
}

// An empty value means that the meeting has no notes; a row that is there but cannot be decoded is
// an error instead.
MeetingResult<std::optional<NotesRecord>> LmdbMeetingStore::notes(std::string_view meeting_id) {
  Impl& s = *impl_;
  return s.read<std::optional<NotesRecord>>([&](lmdb::Txn& txn) -> MeetingResult<std::optional<NotesRecord>> {
    auto bytes = txn.get(s.notes, meeting_id);
    if (!bytes) return Err(storage(bytes.error()));
    if (!*bytes) return std::optional<NotesRecord>{};
    auto row = decode_notes_row(**bytes);
    if (!row) return Err(std::move(row.error()));
    return std::optional<NotesRecord>(std::move(*row));
  });
}

namespace {

// The body `replace_notes_and_items` and `replace_notes` share; `items` null keeps the
// meeting's action items.
Status<MeetingStoreError> replace_notes_body(Impl& s, std::string_view meeting_id,
                                             const std::optional<NotesRecord>& notes,
                                             const std::vector<ActionItem>* items) {
  // Everything is encoded ahead of the transaction, so bad text is refused before the meeting row
  // or the old items are changed.
  std::optional<std::string> notes_bytes;
  if (notes) {
    auto bytes = encode_row(*notes);
    if (!bytes) return Err(std::move(bytes.error()));
    notes_bytes = std::move(*bytes);
  }
  std::vector<std::string> item_bytes;
  if (items) {
    auto bytes = encode_items(*items);
    if (!bytes) return Err(std::move(bytes.error()));
    item_bytes = std::move(*bytes);
  }
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    // The meeting row first: without it nothing is written.
    if (auto c = s.change_meeting_row(txn, meeting_id, [](MeetingRecord& row) { row.notes = NotesState::Written; }); !c)
      return Err(std::move(c.error()));
    // A null pointer and an empty list differ: null leaves the stored items alone, an empty list
    // removes them all.
    if (items) {
      // The old rows go first. With items 1 to 5 stored and a new list of 1 to 3, writing alone
      // would leave 4 and 5 behind, and removing afterwards would take the new rows as well.
      // Removal goes by meeting_id but the new keys by the id in each item, so the two must name
      // the same meeting.
      if (auto r = Impl::remove_meeting_rows(txn, s.action_items, meeting_id); !r) return Err(std::move(r.error()));
      if (auto p = put_items(txn, s.action_items, *items, item_bytes); !p) return Err(std::move(p.error()));
    }
    // Passing no notes deletes the stored row instead of keeping it.
    if (notes_bytes) {
      if (auto p = Impl::put(txn, s.notes, meeting_id, *notes_bytes); !p) return Err(std::move(p.error()));
    } else if (auto d = txn.del(s.notes, meeting_id); !d) {
      return Err(storage(d.error()));
    }
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  return {};
}

}  // namespace

Status<MeetingStoreError> LmdbMeetingStore::replace_notes_and_items(std::string_view meeting_id,
                                                                    const std::optional<NotesRecord>& notes,
                                                                    const std::vector<ActionItem>& items) {
  return impl_->kept(meeting_id, replace_notes_body(*impl_, meeting_id, notes, &items));
}

Status<MeetingStoreError> LmdbMeetingStore::replace_notes(std::string_view meeting_id,
                                                          const std::optional<NotesRecord>& notes) {
  // The null pointer tells the shared body to leave the action items as they are.
  return impl_->kept(meeting_id, replace_notes_body(*impl_, meeting_id, notes, nullptr));
}

// Writes the items under the numbers they already carry, all in one transaction.
// append_action_item() is the one that picks a number.
Status<MeetingStoreError> LmdbMeetingStore::insert_action_items(const std::vector<ActionItem>& items) {
  auto bytes = encode_items(items);
  if (!bytes) return Err(std::move(bytes.error()));
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    if (auto p = put_items(txn, s.action_items, items, *bytes); !p) return Err(std::move(p.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  // The list may mix several meetings, so the lambda supplies the meeting id of each item whose
  // copy is concerned.
  s.keep_copies(items, [](const ActionItem& i) -> const std::string& { return i.meeting_id; });
  return {};
}

MeetingResult<ActionItem> LmdbMeetingStore::append_action_item(std::string_view meeting_id, std::string_view text) {
  // Text of nothing but white space becomes empty here and is refused before a transaction is
  // opened.
  const std::string_view trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return Err(MeetingStoreError::empty_action_item());
  ActionItem item;
  item.meeting_id = std::string(meeting_id);
  item.text = std::string(trimmed);
  // An item added this way starts as Confirmed and edited, not as the Candidate a new ActionItem
  // defaults to.
  item.state = ActionItemState::Confirmed;
  item.edited = true;
  Impl& s = *impl_;
  return s.kept(meeting_id, s.write<ActionItem>([&](lmdb::Txn& txn) -> MeetingResult<ActionItem> {
    // The last number is read in the same transaction that writes the new row. LMDB allows one
    // writer at a time, so two appends cannot pick the same number.
    auto last = last_seq(txn, s.action_items, meeting_id);
    if (!last) return Err(std::move(last.error()));
    // Adding 1 to the largest uint64_t would wrap to 0 and place the new item ahead of the others,
    // so the call fails instead.
    if (*last && **last == std::numeric_limits<uint64_t>::max())
      return Err(MeetingStoreError::storage("meeting " + std::string(meeting_id) + " has no action item number left"));
    // Numbers start at 1 and follow the largest one stored: after 1, 2 and 5 comes 6, and gaps are
    // not filled.
    item.seq = *last ? **last + 1 : 1;
    auto bytes = encode_row(item);
    if (!bytes) return Err(std::move(bytes.error()));
    if (auto p = Impl::put(txn, s.action_items, meeting_row_key(meeting_id, item.seq), *bytes); !p)
      return Err(std::move(p.error()));
    return item;
  }));
}

MeetingResult<std::vector<ActionItem>> LmdbMeetingStore::action_items(std::string_view meeting_id) {
  Impl& s = *impl_;
  return s.read<std::vector<ActionItem>>([&](lmdb::Txn& txn) -> MeetingResult<std::vector<ActionItem>> {
    std::vector<ActionItem> out;
    // The walk follows the keys, so the items come out in seq order. One row that cannot be
    // decoded ends it, and the call returns the error rather than a partial list.
    auto walked = Impl::walk_meeting(txn, s.action_items, meeting_id,
                                     [&](std::string_view, std::string_view value) -> Status<MeetingStoreError> {
                                       auto row = decode_action_item_row(value);
                                       if (!row) return Err(std::move(row.error()));
                                       out.push_back(std::move(*row));
                                       return {};
                                     });
    if (!walked) return Err(std::move(walked.error()));
    return out;
  });
}

MeetingResult<std::optional<ActionItem>> LmdbMeetingStore::update_action_item(std::string_view meeting_id, uint64_t seq,
                                                                              const ChangeActionItem& change) {
  Impl& s = *impl_;
  // One key serves both the read and the write, so the changed item replaces exactly the row it
  // was read from.
  const std::string key = meeting_row_key(meeting_id, seq);
  return s.kept(meeting_id,
                s.write<std::optional<ActionItem>>([&](lmdb::Txn& txn) -> MeetingResult<std::optional<ActionItem>> {
                  auto bytes = txn.get(s.action_items, key);
                  if (!bytes) return Err(storage(bytes.error()));
                  // No item has this number: the result is empty, the callback is not run and
                  // nothing is written.
                  if (!*bytes) return std::optional<ActionItem>{};
                  auto item = decode_action_item_row(**bytes);
                  if (!item) return Err(std::move(item.error()));
                  ActionItem changed = std::move(*item);
                  change(changed);
                  // The row stays under its key whatever `change` did to the key fields.
                  changed.meeting_id = std::string(meeting_id);
                  changed.seq = seq;
                  auto out = encode_row(changed);
                  if (!out) return Err(std::move(out.error()));
                  if (auto p = Impl::put(txn, s.action_items, key, *out); !p) return Err(std::move(p.error()));
                  return std::optional<ActionItem>(std::move(changed));
                }));
}

}  // namespace dravo::meeting
