// The typed LMDB table layer every store is built on: one file per store
// (MDB_NOSUBDIR, its "-lock" file beside it), named tables, and the checked open.
//
// Opening: the folder is created 0700 with missing parents, the file 0600 and held
// with flock(LOCK_EX|LOCK_NB) (a second opener, in this process or another, fails; a
// file system without locks is accepted). Before the file is mapped it passes
// `check_file_size` and the store checker (store_check.h); a file that fails either,
// that is empty (a made store never is), or that LMDB calls invalid or corrupted, is renamed "{file}.damaged-{unix ms}"
// (kept, 0600) and a new store is made in its place; `moved_aside()` says so.
//
// The declared tables are created on first open. With a schema, the table "schema"
// holds each table's declared key and value types, written when the table is made
// and compared on every open: a table stored with other types does not open.
//
// Transactions: one write transaction at a time (serialised here), all or nothing; a
// write that finds the map full is retried on a map twice the size. Reads are
// snapshots and never wait for writers. MDB_NOTLS: a read may run on any thread.
// Safe for concurrent use from any thread.
#pragma once

#include <lmdb.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/lmdb/error.h"
#include "core/base/lmdb/store_check.h"

namespace dravo::lmdb {

// A table as declared by its store. `compare` is only for tables kept from before
// order-preserving key encodings; new tables leave it null.
struct TableSpec {
  std::string name;
  std::string key_type;
  std::string value_type;
  MDB_cmp_func* compare = nullptr;
};

struct EnvOptions {
  std::vector<TableSpec> tables;
  bool schema = false;  // keep and check the "schema" table
  size_t initial_map_bytes = size_t{64} << 20;
  // false: one flush per commit (a system crash may undo the last commit, which
  // stays all or nothing); true: the meta page is flushed too.
  bool sync_meta = true;
  // Empty: `child_store_checker()`.
  StoreChecker checker;
};

inline constexpr std::string_view kSchemaTable = "schema";

class Env;

struct Table {
  MDB_dbi dbi = 0;
};

struct Entry {
  std::string_view key;
  std::string_view value;
};

// Bytes returned by a transaction live until it ends.
class Cursor {
 public:
  Cursor(MDB_txn* txn, Table table);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  LmdbResult<std::optional<Entry>> first() { return step(MDB_FIRST); }
  LmdbResult<std::optional<Entry>> last() { return step(MDB_LAST); }
  LmdbResult<std::optional<Entry>> next() { return step(MDB_NEXT); }
  LmdbResult<std::optional<Entry>> prev() { return step(MDB_PREV); }
  // The first entry whose key is not less than `key`.
  LmdbResult<std::optional<Entry>> seek(std::string_view key);
  // Deletes the entry under the cursor.
  Status<LmdbError> del();

 private:
  LmdbResult<std::optional<Entry>> step(MDB_cursor_op op);
  MDB_cursor* c_ = nullptr;
  int open_rc_ = 0;
};

class Txn {
 public:
  explicit Txn(MDB_txn* txn) : txn_(txn) {}
  MDB_txn* raw() const { return txn_; }

  LmdbResult<std::optional<std::string_view>> get(Table table, std::string_view key);
  Status<LmdbError> put(Table table, std::string_view key, std::string_view value);
  // Answers whether the key was there.
  LmdbResult<bool> del(Table table, std::string_view key);
  // Removes every entry of the table.
  Status<LmdbError> clear(Table table);
  Cursor cursor(Table table) { return Cursor(txn_, table); }

  // Set when a step of this transaction found the map full.
  bool map_full() const { return map_full_; }
  Status<LmdbError> check(int rc);

 private:
  MDB_txn* txn_;
  bool map_full_ = false;
};

class Env {
 public:
  static LmdbResult<std::unique_ptr<Env>> open(const std::filesystem::path& path, EnvOptions options);
  ~Env();
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::optional<MovedAside>& moved_aside() const { return moved_aside_; }
  // A declared table (the store's own names only).
  Table table(std::string_view name) const;

  // Runs `body(Txn&) -> Result<T, E>` in one write transaction and commits it when it
  // succeeds; `to_error` turns this layer's errors into E.
  template <typename T, typename E, typename Body, typename ToError>
  Result<T, E> write(Body&& body, ToError&& to_error);
  // Runs `body(Txn&) -> Result<T, E>` in one read transaction (a snapshot).
  template <typename T, typename E, typename Body, typename ToError>
  Result<T, E> read(Body&& body, ToError&& to_error);

 private:
  Env() = default;
  Status<LmdbError> grow();
  LmdbResult<std::optional<MovedAside>> open_file(const EnvOptions& options, bool retried);
  Status<LmdbError> open_tables(const EnvOptions& options);
  void close_env();

  std::filesystem::path path_;
  MDB_env* env_ = nullptr;
  int hold_fd_ = -1;
  std::vector<std::pair<std::string, Table>> tables_;
  std::optional<MovedAside> moved_aside_;
  std::mutex write_mu_;
  std::shared_mutex map_mu_;  // transactions share it; growing the map takes it alone
  size_t map_bytes_ = 0;
};

template <typename T, typename E, typename Body, typename ToError>
Result<T, E> Env::write(Body&& body, ToError&& to_error) {
  std::lock_guard serial(write_mu_);
  for (;;) {
    {
      std::shared_lock shared(map_mu_);
      MDB_txn* raw = nullptr;
      if (int rc = mdb_txn_begin(env_, nullptr, 0, &raw)) return Err(to_error(LmdbError::operation(rc)));
      Txn txn(raw);
      Result<T, E> r = body(txn);
      if (r) {
        const int rc = mdb_txn_commit(raw);
        if (rc == 0) return r;
        if (rc != MDB_MAP_FULL) return Err(to_error(LmdbError::operation(rc)));
      } else {
        mdb_txn_abort(raw);
        if (!txn.map_full()) return r;
      }
    }
    if (auto grown = grow(); !grown) return Err(to_error(std::move(grown.error())));
  }
}

template <typename T, typename E, typename Body, typename ToError>
Result<T, E> Env::read(Body&& body, ToError&& to_error) {
  std::shared_lock shared(map_mu_);
  MDB_txn* raw = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &raw)) return Err(to_error(LmdbError::operation(rc)));
  Txn txn(raw);
  Result<T, E> r = body(txn);
  mdb_txn_abort(raw);
  return r;
}

}  // namespace dravo::lmdb
