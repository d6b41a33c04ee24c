// The meeting store's "traces" table: one row per meeting holding its trace and its
// notes report; each half is replaced alone, inside the write that reads the other.
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/store_impl.h"
#include "core/meeting/store/trace_codec.h"

namespace dravo::meeting {
namespace {

using Impl = LmdbMeetingStore::Impl;

// A missing row is a success holding an empty optional, while a storage failure or a row that does
// not decode is an error, so callers can tell "nothing stored yet" from "could not be read". It
// takes the caller's transaction, so traces() and the write in set_half share it.
MeetingResult<std::optional<MeetingTraces>> load_traces_row(lmdb::Txn& txn, lmdb::Table t, std::string_view id) {
  auto bytes = txn.get(t, id);
  if (!bytes) return Err(storage(bytes.error()));
  if (!*bytes) return std::optional<MeetingTraces>{};
  auto row = decode_traces_row(**bytes);
  if (!row) return Err(std::move(row.error()));
  return std::optional<MeetingTraces>(std::move(*row));
}

// The `set` callback must touch only its own half, because whatever it leaves alone is put back as
// it was read. A stored row that fails to decode ends the call before the put.
Status<MeetingStoreError> set_half(Impl& s, std::string_view id, const std::function<void(MeetingTraces&)>& set) {
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    auto stored = load_traces_row(txn, s.traces, id);
    if (!stored) return Err(std::move(stored.error()));
    // The first half set for a meeting starts from a default row, so the other half is stored with
    // its default value.
    MeetingTraces row = *stored ? std::move(**stored) : MeetingTraces{};
    set(row);
    auto bytes = encode_row(row);
    if (!bytes) return Err(std::move(bytes.error()));
    if (auto p = Impl::put(txn, s.traces, id, *bytes); !p) return Err(std::move(p.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  // Reached only once the write has reported success.
  s.keep_copy(id);
  return {};
}

}  // namespace

Status<MeetingStoreError> LmdbMeetingStore::set_meeting_trace(std::string_view meeting_id, const MeetingTrace& trace) {
  return set_half(*impl_, meeting_id, [&](MeetingTraces& row) { row.meeting = trace; });
}

Status<MeetingStoreError> LmdbMeetingStore::set_notes_report(std::string_view meeting_id,
                                                             const MeetingNotesReport& report) {
  return set_half(*impl_, meeting_id, [&](MeetingTraces& row) { row.notes = report; });
}

MeetingResult<std::optional<MeetingTraces>> LmdbMeetingStore::traces(std::string_view meeting_id) {
  Impl& s = *impl_;
  return s.read<std::optional<MeetingTraces>>(
      [&](lmdb::Txn& txn) { return load_traces_row(txn, s.traces, meeting_id); });
}

}  // namespace dravo::meeting
