// The state behind `LmdbMeetingStore` and the helpers its operations share (one file
// per group of tables). Internal to core/meeting.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/lmdb/env.h"
#include "core/base/lmdb/keys.h"
#include "core/base/log.h"
#include "core/meeting/store/row_codec.h"
#include "core/meeting_records/records.h"
#include "core/meeting_records/store_error.h"

namespace dravo::meeting {

inline constexpr std::string_view kTarget = "dravo_core::meeting::store";

inline MeetingStoreError storage(const lmdb::LmdbError& e) { return MeetingStoreError::storage(e.to_string()); }

// The key of row `n` of meeting `id` in a (meeting id, n) table.
inline std::string row_key(std::string_view id, uint64_t n) { return lmdb::KeyWriter().text(id).u64(n).bytes(); }

// The copy of a meeting's rows kept in its folder (store_copy.cpp): one line per row,
// "{table}\t{key in hex}\t{the row's stored JSON}", so a store file lost or damaged is
// rebuilt from the folders. Only the rebuild reads it; every other read is the store's.
inline constexpr const char* kRowsCopyFile = "rows.tsv";

struct MeetingStoreState {
  std::filesystem::path folder;
  std::unique_ptr<lmdb::Env> env;
  lmdb::Table meetings;
  lmdb::Table index;
  lmdb::Table utterances;
  lmdb::Table speakers;
  lmdb::Table gaps;
  lmdb::Table revisions;
  lmdb::Table action_items;
  lmdb::Table notes;
  lmdb::Table traces;
  lmdb::Table line_speakers;
  lmdb::Table deleted;  // ids of deleted meetings whose folders this store may remove
  std::mutex copy_mu;   // one folder copy written at a time, each from a fresh snapshot

  // Rewrites the folder copy of meeting `id` from one snapshot taken after the write
  // that called it; without a meeting row or folder nothing is written. A failure is
  // logged: the store stays whole without it.
  void keep_copy(std::string_view id);
  // `keep_copy(id)` when `r` succeeded; answers `r`.
  template <typename R>
  R kept(std::string_view id, R r) {
    if (r) keep_copy(id);
    return r;
  }
  // `keep_copy` once for each meeting `id_of(row)` names.
  template <typename Rows, typename IdOf>
  void keep_copies(const Rows& rows, IdOf&& id_of) {
    std::vector<std::string> done;
    for (const auto& row : rows) {
      std::string id(id_of(row));
      if (std::find(done.begin(), done.end(), id) != done.end()) continue;
      keep_copy(id);
      done.push_back(std::move(id));
    }
  }

  template <typename T, typename Body>
  MeetingResult<T> write(Body&& body) {
    return env->write<T, MeetingStoreError>(std::forward<Body>(body), storage);
  }
  template <typename T, typename Body>
  MeetingResult<T> read(Body&& body) {
    return env->read<T, MeetingStoreError>(std::forward<Body>(body), storage);
  }

  static MeetingResult<std::optional<MeetingRecord>> load_row(lmdb::Txn& txn, lmdb::Table t, std::string_view id) {
    auto bytes = txn.get(t, id);
    if (!bytes) return Err(storage(bytes.error()));
    if (!*bytes) return std::optional<MeetingRecord>{};
    auto row = decode_meeting_row(**bytes);
    if (!row) return Err(std::move(row.error()));
    return std::optional<MeetingRecord>(std::move(*row));
  }

  static Status<MeetingStoreError> put(lmdb::Txn& txn, lmdb::Table t, std::string_view key, std::string_view value) {
    if (auto s = txn.put(t, key, value); !s) return Err(storage(s.error()));
    return {};
  }

  // Every row of "meetings" in key order: `visit(id, row)` for each row that decodes;
  // a row that does not is logged with its key and passed over.
  template <typename Visit>
  Status<MeetingStoreError> walk_rows(lmdb::Txn& txn, Visit&& visit) {
    lmdb::Cursor cur = txn.cursor(meetings);
    auto at = cur.first();
    for (; at && *at; at = cur.next()) {
      auto row = decode_meeting_row((*at)->value);
      if (!row) {
        log::warn(kTarget, "a meeting row does not decode; passing it over",
                  {{"key", (*at)->key}, {"err", row.error().to_string()}});
        continue;
      }
      visit(std::string((*at)->key), std::move(*row));
    }
    if (!at) return Err(storage(at.error()));
    return {};
  }

  // Removes every time-index key of `id`.
  Status<MeetingStoreError> drop_index_keys(lmdb::Txn& txn, std::string_view id);

  // Every entry of a (meeting id, ...) table whose key starts with `id`, in key order:
  // `visit(key, value)` answers a Status; the first failure ends the walk.
  template <typename Visit>
  static Status<MeetingStoreError> walk_meeting(lmdb::Txn& txn, lmdb::Table t, std::string_view id, Visit&& visit) {
    const std::string end = lmdb::text_prefix_end(id);
    lmdb::Cursor cur = txn.cursor(t);
    auto at = cur.seek(lmdb::text_prefix_begin(id));
    for (; at && *at && (*at)->key < std::string_view(end); at = cur.next())
      if (auto s = visit((*at)->key, (*at)->value); !s) return s;
    if (!at) return Err(storage(at.error()));
    return {};
  }

  // Removes every entry of a (meeting id, ...) table whose key starts with `id`.
  static Status<MeetingStoreError> remove_meeting_rows(lmdb::Txn& txn, lmdb::Table t, std::string_view id) {
    const std::string end = lmdb::text_prefix_end(id);
    lmdb::Cursor cur = txn.cursor(t);
    auto at = cur.seek(lmdb::text_prefix_begin(id));
    for (; at && *at && (*at)->key < std::string_view(end); at = cur.next())
      if (auto d = cur.del(); !d) return Err(storage(d.error()));
    if (!at) return Err(storage(at.error()));
    return {};
  }

  // Rewrites the meeting row of `id` through `change`; `NoMeeting` without one.
  Status<MeetingStoreError> change_meeting_row(lmdb::Txn& txn, std::string_view id,
                                               const std::function<void(MeetingRecord&)>& change) {
    auto row = load_row(txn, meetings, id);
    if (!row) return Err(std::move(row.error()));
    if (!*row) return Err(MeetingStoreError::no_meeting(std::string(id)));
    change(**row);
    auto bytes = encode_row(**row);
    if (!bytes) return Err(std::move(bytes.error()));
    return put(txn, meetings, id, *bytes);
  }
};

// Writes back the rows of each listed meeting folder (id, folder) whose copy holds a
// meeting row, in one write transaction: every line whose key is the meeting's and
// whose row decodes, and the time index. Answers the ids rebuilt; a copy that cannot
// be read or holds no meeting row is logged and passed over.
MeetingResult<std::vector<std::string>> rebuild_from_copies(
    MeetingStoreState& s, const std::vector<std::pair<std::filesystem::path, std::string>>& dirs);

}  // namespace dravo::meeting
