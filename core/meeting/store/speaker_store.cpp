// The meeting store's "speakers" table.
#include "core/meeting/store/meeting_store.h"
#include "core/meeting/store/store_impl.h"

namespace dravo::meeting {

using Impl = LmdbMeetingStore::Impl;

// With no carry function the stored rows are not even read: each given row replaces what is under
// its key.
Status<MeetingStoreError> MeetingStore::insert_speakers(const std::vector<SpeakerAssignment>& rows) {
  return insert_speakers_carrying(rows, nullptr);
}

// Reads the stored row, lets `carry` copy fields from it and puts the result within one write
// transaction, so no other writer can change the row between the read and the put. A row that
// fails to be read, encoded or put ends the batch with that error.
Status<MeetingStoreError> LmdbMeetingStore::insert_speakers_carrying(const std::vector<SpeakerAssignment>& rows,
                                                                     const CarrySpeaker& carry) {
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    for (const SpeakerAssignment& row : rows) {
      const std::string key = meeting_row_key(row.meeting_id, row.local_id);
      // `rows` is const and belongs to the caller, so the carried fields go into a copy.
      SpeakerAssignment fresh = row;
      if (carry) {
        // Two layers: the outer result is a storage error, the inner optional is empty when the
        // key has no row. In that last case the fresh row is written as given and `carry` is not
        // called.
        auto bytes = txn.get(s.speakers, key);
        if (!bytes) return Err(storage(bytes.error()));
        if (*bytes) {
          auto stored = decode_speaker_row(**bytes);
          // A stored row that does not decode must not block the insert, since the new row
          // replaces it anyway; update_speaker and rename_speaker return the error instead, as
          // they have nothing else to build from.
          if (stored) {
            carry(*stored, fresh);
          } else {
            log::warn(
                kTarget, "the stored speaker row does not decode; replacing it without carrying its fields",
                {{"meeting_id", row.meeting_id}, {"local_id", row.local_id}, {"err", stored.error().to_string()}});
          }
        }
      }
      auto json = encode_row(fresh);
      if (!json) return Err(std::move(json.error()));
      if (auto p = Impl::put(txn, s.speakers, key, *json); !p) return Err(std::move(p.error()));
    }
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  // Done after the write has succeeded, because the folder copy is made from the store's rows in a
  // read transaction of its own.
  s.keep_copies(rows, [](const SpeakerAssignment& r) -> const std::string& { return r.meeting_id; });
  return {};
}

// A meeting without speaker rows gives an empty vector, not an error.
MeetingResult<std::vector<SpeakerAssignment>> LmdbMeetingStore::speakers(std::string_view meeting_id) {
  Impl& s = *impl_;
  return s.read<std::vector<SpeakerAssignment>>([&](lmdb::Txn& txn) -> MeetingResult<std::vector<SpeakerAssignment>> {
    std::vector<SpeakerAssignment> out;
    auto walked = Impl::walk_meeting(txn, s.speakers, meeting_id,
                                     [&](std::string_view, std::string_view value) -> Status<MeetingStoreError> {
                                       auto row = decode_speaker_row(value);
                                       // One row that does not decode fails the whole list, so a
                                       // caller does not take a partial list for a complete one.
                                       if (!row) return Err(std::move(row.error()));
                                       out.push_back(std::move(*row));
                                       return {};
                                     });
    if (!walked) return Err(std::move(walked.error()));
    return out;
  });
}

// Has three outcomes: an error, an empty optional when there is no such row, or the row as it was
// written. `change` runs inside the write transaction on the row as stored at that moment, so it
// cannot overwrite a newer row with values read earlier.
MeetingResult<std::optional<SpeakerAssignment>> LmdbMeetingStore::update_speaker(std::string_view meeting_id,
                                                                                 uint64_t local_id,
                                                                                 const ChangeSpeaker& change) {
  Impl& s = *impl_;
  const std::string key = meeting_row_key(meeting_id, local_id);
  // The write is an argument of kept, so it has finished before kept is entered with its result.
  return s.kept(meeting_id, s.write<std::optional<SpeakerAssignment>>(
                                [&](lmdb::Txn& txn) -> MeetingResult<std::optional<SpeakerAssignment>> {
                                  auto bytes = txn.get(s.speakers, key);
                                  if (!bytes) return Err(storage(bytes.error()));
                                  // Returns before `change` is called and without a put, so an
                                  // update never creates a row.
                                  if (!*bytes) return std::optional<SpeakerAssignment>{};
                                  auto row = decode_speaker_row(**bytes);
                                  if (!row) return Err(std::move(row.error()));
                                  SpeakerAssignment changed = std::move(*row);
                                  change(changed);
                                  // The row stays under its key whatever `change` did to the key fields.
                                  changed.meeting_id = std::string(meeting_id);
                                  // If `change` sets the id to 40 on row 1, the row is still
                                  // written as 1; otherwise its contents would disagree with
                                  // `key`.
                                  changed.local_id = local_id;
                                  auto json = encode_row(changed);
                                  if (!json) return Err(std::move(json.error()));
                                  if (auto p = Impl::put(txn, s.speakers, key, *json); !p)
                                    return Err(std::move(p.error()));
                                  return std::optional<SpeakerAssignment>(std::move(changed));
                                }));
}

// Replaces only the display name of the decoded row and writes the row back in the same
// transaction, so the other fields stay as last stored. An unset name clears it.
Status<MeetingStoreError> LmdbMeetingStore::rename_speaker(std::string_view meeting_id, uint64_t local_id,
                                                           std::optional<std::string> name) {
  Impl& s = *impl_;
  auto done = s.write<bool>([&](lmdb::Txn& txn) -> MeetingResult<bool> {
    const std::string key = meeting_row_key(meeting_id, local_id);
    auto bytes = txn.get(s.speakers, key);
    if (!bytes) return Err(storage(bytes.error()));
    // Unlike update_speaker, an absent row is reported as an error here.
    if (!*bytes) return Err(MeetingStoreError::no_speaker(local_id, std::string(meeting_id)));
    auto row = decode_speaker_row(**bytes);
    if (!row) return Err(std::move(row.error()));
    row->display_name = std::move(name);
    auto json = encode_row(*row);
    if (!json) return Err(std::move(json.error()));
    if (auto p = Impl::put(txn, s.speakers, key, *json); !p) return Err(std::move(p.error()));
    return true;
  });
  if (!done) return Err(std::move(done.error()));
  // A copy that cannot be read or written is only logged, so a rename that is already stored still
  // reports success.
  s.keep_copy(meeting_id);
  return {};
}

}  // namespace dravo::meeting
