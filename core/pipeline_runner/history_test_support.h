// Test helpers for the history stores: temporary folders, entries, and raw access to a
// closed history file (to plant records the store would never write).
#pragma once

#include <lmdb.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/lmdb/test_support.h"
#include "core/pipeline_runner/history_store.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace dravo::pipeline_runner::testing {

using TempDir = lmdb::testing::TempDir;

// Equal arguments give equal entries, so tests can compare a stored entry with a fresh call. The
// id is part of both texts, which exposes a mix-up between entries, and the pasted outcome makes
// the entry count as delivered unless a test changes it.
inline HistoryEntry entry(const std::string& id, uint64_t at) {
  HistoryEntry e;
  e.trace = skeleton_trace();
  e.trace.trace_id = id;
  e.trace.outcome = DictationOutcome::Pasted;
  e.raw_text = "raw " + id;
  e.cleaned_text = "Cleaned " + id + ".";
  e.inserted_at_unix_ms = at;
  return e;
}

// Direct access to the tables of a history file that no store holds open.
class RawHistoryFile {
 public:
  explicit RawHistoryFile(const std::filesystem::path& file) {
    mdb_env_create(&env_);
    // LMDB needs the limit on named tables set before the environment is opened.
    mdb_env_set_maxdbs(env_, 4);
    // MDB_NOSUBDIR makes the path name the data file itself instead of a folder.
    mdb_env_open(env_, file.c_str(), MDB_NOSUBDIR, 0600);
  }
  ~RawHistoryFile() { mdb_env_close(env_); }

  void put(const char* table, const std::string& key, const std::string& value) {
    with_table(table, 0, [&](MDB_txn* txn, MDB_dbi dbi) {
      // MDB_val has no const form, hence the casts; LMDB only reads the key and value here.
      MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
      mdb_put(txn, dbi, &k, &v, 0);
    });
  }
  void del(const char* table, const std::string& key) {
    with_table(table, 0, [&](MDB_txn* txn, MDB_dbi dbi) {
      MDB_val k{key.size(), const_cast<char*>(key.data())};
      mdb_del(txn, dbi, &k, nullptr);
    });
  }
  // Removes the table itself, as in a file written before it existed.
  void drop(const char* table) {
    // The final 1 deletes the table and closes its handle; 0 would only empty it.
    with_table(table, 0, [&](MDB_txn* txn, MDB_dbi dbi) { mdb_drop(txn, dbi, 1); });
  }
  std::vector<std::pair<std::string, std::string>> all(const char* table) {
    std::vector<std::pair<std::string, std::string>> out;
    with_table(table, MDB_RDONLY, [&](MDB_txn* txn, MDB_dbi dbi) {
      MDB_cursor* c = nullptr;
      mdb_cursor_open(txn, dbi, &c);
      MDB_val k, v;
      // Keys and values are copied into strings because LMDB's pointers are valid only while the
      // transaction lasts.
      for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
        out.emplace_back(std::string(static_cast<char*>(k.mv_data), k.mv_size),
                         std::string(static_cast<char*>(v.mv_data), v.mv_size));
      mdb_cursor_close(c);
    });
    return out;
  }

 private:
  static int compare(const MDB_val* a, const MDB_val* b) {
    return LmdbTraceStore::compare_index_keys({static_cast<char*>(a->mv_data), a->mv_size},
                                              {static_cast<char*>(b->mv_data), b->mv_size});
  }
  template <typename F>
  void with_table(const char* table, unsigned flags, F&& f) {
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, flags, &txn);
    MDB_dbi dbi;
    mdb_dbi_open(txn, table, 0, &dbi);
    // The time index has its own key order. LMDB does not store a comparator in the file, so it
    // must be set before any access to the table; otherwise keys would be looked up and placed in
    // plain byte order.
    if (std::string_view(table) == "history_time_index") mdb_set_compare(txn, dbi, compare);
    f(txn, dbi);
    // A read has nothing to save, so aborting just releases its snapshot; put, del and drop take
    // effect at the commit.
    if (flags & MDB_RDONLY) {
      mdb_txn_abort(txn);
    } else {
      mdb_txn_commit(txn);
    }
  }
  MDB_env* env_ = nullptr;
};

}  // namespace dravo::pipeline_runner::testing
