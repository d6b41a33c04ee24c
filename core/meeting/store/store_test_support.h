// Helpers for tests of the meeting store on real files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/lmdb/env.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::meeting::testing {

// Fixed second and third parts make the id depend on `ms` alone: equal times give equal ids, and a
// later time gives an id that sorts later, because a ULID's text begins with its time.
inline std::string id_at(uint64_t ms) { return Ulid::from_parts(ms, 1, 2).value().to_string(); }

inline MeetingRecord row(const std::string& id, uint64_t start) {
  MeetingRecord r;
  r.id = id;
  r.started_at_unix_ms = start;
  return r;
}

// A failed open marks the test failed without stopping it, so the caller gets null and must check
// before using the store.
inline std::unique_ptr<LmdbMeetingStore> open_store(const std::filesystem::path& folder) {
  auto s = LmdbMeetingStore::open(folder);
  EXPECT_TRUE(s) << s.error().to_string();
  return s ? std::move(*s) : nullptr;
}

// Ids keep the store's listing order, so tests can compare order too; a failed listing gives an
// empty list.
inline std::vector<std::string> listed_ids(MeetingStore& s) {
  auto list = s.list_meetings();
  EXPECT_TRUE(list) << list.error().to_string();
  std::vector<std::string> ids;
  if (list)
    for (const auto& r : *list) ids.push_back(r.id);
  return ids;
}

// Writes raw bytes under a key of a table of a store file no store holds open.
inline void put_raw(const std::filesystem::path& folder, const char* table, const std::string& key,
                    const std::string& value, bool remove = false) {
  lmdb::EnvOptions o;
  o.tables = {{table, "", ""}};
  o.checker = [](const std::filesystem::path&) { return std::nullopt; };
  auto env = lmdb::Env::open(folder / kMeetingStoreFile, o);
  ASSERT_TRUE(env) << env.error().to_string();
  auto done = (*env)->write<bool, lmdb::LmdbError>(
      [&](lmdb::Txn& txn) -> lmdb::LmdbResult<bool> {
        // On removal `value` is ignored and the delete's own result is dropped.
        if (remove) {
          (void)txn.del((*env)->table(table), key);
          return true;
        }
        if (auto s = txn.put((*env)->table(table), key, value); !s) return Err(s.error());
        return true;
      },
      [](lmdb::LmdbError e) { return e; });
  // This ASSERT returns from the helper only; the calling test keeps running after a failure.
  ASSERT_TRUE(done);
}

}  // namespace dravo::meeting::testing
