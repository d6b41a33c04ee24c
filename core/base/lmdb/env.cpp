/*
 * Wraps LMDB as a store in a single file, with error values instead of return codes. Env::open
 * takes hold of the file, checks and maps it through open_file, then creates or verifies the
 * declared tables through open_tables. When either step finds damage, the file is renamed aside
 * and both steps run once more on a new one. Txn and Cursor do the reads and writes inside a
 * transaction, and a missing key is an empty answer there, not an error. Env keeps the file lock,
 * the map size and the table handles for as long as it lives.
 */
#include "core/base/lmdb/env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/time.h"

namespace dravo::lmdb {
namespace {

constexpr std::string_view kTarget = "dravo_core::lmdb";
constexpr size_t kMaxMapBytes = size_t{1} << 40;

// The LMDB structure has no const form, so the cast only fits the type; keys and values passed
// this way are read, not written.
MDB_val as_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
// Copies nothing: the view points into the map. It holds until the transaction ends or, in a write
// transaction, until the next change, so a caller who needs it longer must copy it.
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

std::string schema_value(const TableSpec& t) { return t.key_type + " -> " + t.value_type; }

}  // namespace

std::string LmdbError::to_string() const {
  switch (kind_) {
    case Kind::Open: return fmt::format("could not open the store at {}: {}", path_, detail_);
    case Kind::Operation: return detail_;
    case Kind::Schema: return fmt::format("table {}: {}", table_, detail_);
  }
  return detail_;
}

// mdb_strerror also knows system error numbers, so both kinds of code get a readable text.
LmdbError LmdbError::operation(int code) { return {Kind::Operation, code, {}, {}, mdb_strerror(code)}; }

// Decides whether open may move the file aside and begin anew. A code added here makes that
// failure replace the user's store with an empty one, while other codes leave the file where it
// is.
bool is_damage_code(int code) {
  return code == MDB_INVALID || code == MDB_CORRUPTED || code == MDB_PAGE_NOTFOUND || code == MDB_BAD_TXN;
}

// ---- cursors and transactions ----

Cursor::Cursor(MDB_txn* txn, Table table) { open_rc_ = mdb_cursor_open(txn, table.dbi, &c_); }
Cursor::~Cursor() {
  if (c_) mdb_cursor_close(c_);
}

LmdbResult<std::optional<Entry>> Cursor::step(MDB_cursor_op op) {
  if (open_rc_) return Err(LmdbError::operation(open_rc_));
  MDB_val k{}, v{};
  const int rc = mdb_cursor_get(c_, &k, &v, op);
  // Running past either end, or an empty table, is a normal answer without an entry.
  if (rc == MDB_NOTFOUND) return std::optional<Entry>{};
  if (rc) return Err(LmdbError::operation(rc));
  return std::optional<Entry>(Entry{as_view(k), as_view(v)});
}

// Finds the first key that is equal or greater in the table's own order. With keys a and c,
// seeking b lands on c, and seeking d gives no entry. The key returned is the one found, so a
// caller wanting an exact match must compare it.
LmdbResult<std::optional<Entry>> Cursor::seek(std::string_view key) {
  if (open_rc_) return Err(LmdbError::operation(open_rc_));
  MDB_val k = as_val(key), v{};
  const int rc = mdb_cursor_get(c_, &k, &v, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) return std::optional<Entry>{};
  if (rc) return Err(LmdbError::operation(rc));
  return std::optional<Entry>(Entry{as_view(k), as_view(v)});
}

Status<LmdbError> Cursor::del() {
  if (open_rc_) return Err(LmdbError::operation(open_rc_));
  if (int rc = mdb_cursor_del(c_, 0)) return Err(LmdbError::operation(rc));
  return {};
}

// Notes a full map on the transaction as well as returning it, so the fact remains even if the
// error is turned into another type.
Status<LmdbError> Txn::check(int rc) {
  if (rc == 0) return {};
  if (rc == MDB_MAP_FULL) map_full_ = true;
  return Err(LmdbError::operation(rc));
}

LmdbResult<std::optional<std::string_view>> Txn::get(Table table, std::string_view key) {
  MDB_val k = as_val(key), v{};
  const int rc = mdb_get(txn_, table.dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>{};
  if (rc) return Err(LmdbError::operation(rc));
  return std::optional<std::string_view>(as_view(v));
}

Status<LmdbError> Txn::put(Table table, std::string_view key, std::string_view value) {
  MDB_val k = as_val(key), v = as_val(value);
  return check(mdb_put(txn_, table.dbi, &k, &v, 0));
}

LmdbResult<bool> Txn::del(Table table, std::string_view key) {
  MDB_val k = as_val(key);
  const int rc = mdb_del(txn_, table.dbi, &k, nullptr);
  // Deleting a key that is not there succeeds with false, so callers can tell it from a failure.
  if (rc == MDB_NOTFOUND) return false;
  if (auto s = check(rc); !s) return Err(std::move(s.error()));
  return true;
}

// The last argument, 0, empties the table but keeps it and its handle; 1 would delete the table
// itself.
Status<LmdbError> Txn::clear(Table table) { return check(mdb_drop(txn_, table.dbi, 0)); }

// ---- the environment ----

Env::~Env() { close_env(); }

// The map is closed before the held descriptor, so the lock on the file outlasts LMDB's use of it.
// Both members are reset, which makes a second call do nothing; open and the destructor rely on
// that.
void Env::close_env() {
  if (env_) mdb_env_close(env_);
  env_ = nullptr;
  if (hold_fd_ >= 0) ::close(hold_fd_);
  hold_fd_ = -1;
}

Table Env::table(std::string_view name) const {
  for (const auto& [n, t] : tables_)
    if (n == name) return t;
  return Table{};  // a store asks only for the tables it declared
}

Status<LmdbError> Env::grow() {
  // LMDB allows a new map size only while this process has no transaction open, hence the
  // exclusive lock. A caller already holding map_mu_ would deadlock here.
  std::unique_lock alone(map_mu_);
  // From 1 MiB, twenty doublings reach 2^40 bytes; from there on the answer is the same code as a
  // full map.
  if (map_bytes_ >= kMaxMapBytes) return Err(LmdbError::operation(MDB_MAP_FULL));
  const size_t next = map_bytes_ * 2;
  if (int rc = mdb_env_set_mapsize(env_, next)) return Err(LmdbError::operation(rc));
  map_bytes_ = next;
  return {};
}

LmdbResult<std::unique_ptr<Env>> Env::open(const std::filesystem::path& path, EnvOptions options) {
  if (!options.checker) options.checker = child_store_checker();
  std::unique_ptr<Env> env(new Env());
  env->path_ = path;
  const std::string shown = path.string();
  if (auto made = create_private_dir(path.parent_path()); !made)
    return Err(LmdbError::open(shown, made.error().os_message(), made.error().code));

  // An empty optional means the file is mapped and ready. A filled one carries the reason it was
  // judged damaged.
  auto first = env->open_file(options, false);
  if (!first) return Err(std::move(first.error()));
  std::optional<MovedAside> moved = std::move(*first);
  if (!moved) {
    auto tables = env->open_tables(options);
    // Only damage leads on to a new store. Other faults, such as a lack of permission, are
    // returned and leave the file alone.
    if (!tables && !is_damage_code(tables.error().code())) return Err(std::move(tables.error()));
    if (!tables) {
      env->close_env();
      moved = MovedAside{{}, tables.error().to_string()};
    }
  }
  if (moved) {
    // Move the damaged file aside (kept for the user) and start a new store.
    const std::filesystem::path kept = shown + ".damaged-" + std::to_string(unix_millis_now());
    // Drops the map and the lock before the file is renamed; after damage found in the tables this
    // has been done already and has no effect.
    env->close_env();
    if (::rename(path.c_str(), kept.c_str()) != 0)
      return Err(LmdbError::open(shown,
                                 fmt::format("the file is damaged ({}) and could not be moved aside: {}", moved->reason,
                                             os_error_message(errno)),
                                 MDB_CORRUPTED));
    ::chmod(kept.c_str(), 0600);
    ::unlink((shown + "-lock").c_str());  // the lock file of the old store
    moved->kept_at = kept;
    log::error(kTarget, "the store file was damaged; it was moved aside and a new store made",
               {{"path", shown}, {"kept_at", kept.string()}, {"reason", moved->reason}});
    // Passing true skips the checks for damage and turns a damage code into a plain error, so a
    // second failure ends the call instead of moving files again.
    auto again = env->open_file(options, true);
    if (!again) return Err(std::move(again.error()));
    if (auto tables = env->open_tables(options); !tables) return Err(std::move(tables.error()));
    env->moved_aside_ = std::move(moved);
  }
  return env;
}

// Holds the file, checks it, and maps it; answers what is wrong with it when it is
// damaged (nothing is mapped then).
LmdbResult<std::optional<MovedAside>> Env::open_file(const EnvOptions& options, bool retried) {
  const std::string shown = path_.string();
  auto fail = [&](std::string detail, int code) { return Err(LmdbError::open(shown, std::move(detail), code)); };
  // A file that is there but empty lost what it held (a store is never empty once
  // made): it is damaged like any other, not a new store.
  struct stat before {};
  // Must come before the open below, whose O_CREAT would make an empty file that looks just like
  // one found empty.
  const bool found_empty = !retried && ::stat(path_.c_str(), &before) == 0 && before.st_size == 0;
  hold_fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (hold_fd_ < 0) return fail(os_error_message(errno), errno);
  // The lock belongs to this open of the file, so a second store on the same path is refused even
  // within one process. It does not wait.
  if (::flock(hold_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return fail("the file is held by another open store", err);
    // Some file systems offer no such locks; there the store opens without one.
    if (err != ENOLCK && err != EOPNOTSUPP && err != ENOSYS) return fail(os_error_message(err), err);
  }
  // Reported only after the lock is tried, so an empty file held by another store counts as busy,
  // not damaged.
  if (found_empty) return std::optional<MovedAside>(MovedAside{{}, "the file is empty"});
  if (!retried) {
    if (auto bad = check_file_size(hold_fd_)) return std::optional<MovedAside>(MovedAside{{}, *bad});
    struct stat st {};
    // A file just created has size 0 and nothing to check.
    if (::fstat(hold_fd_, &st) == 0 && st.st_size > 0)
      if (auto bad = options.checker(path_)) return std::optional<MovedAside>(MovedAside{{}, *bad});
  }

  if (int rc = mdb_env_create(&env_)) return fail(mdb_strerror(rc), rc);
  // Must be set before the environment is opened. The extra one leaves room for the schema table.
  mdb_env_set_maxdbs(env_, static_cast<MDB_dbi>(options.tables.size() + 1));
  mdb_env_set_mapsize(env_, options.initial_map_bytes);
  // MDB_NOSUBDIR makes the path the data file itself, with its lock file at the same name plus
  // "-lock". MDB_NOTLS ties reader slots to transactions instead of threads. Without sync_meta, a
  // system crash may undo the last commit but leaves the store consistent.
  const unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | (options.sync_meta ? 0u : unsigned{MDB_NOMETASYNC});
  if (int rc = mdb_env_open(env_, path_.c_str(), flags, 0600)) {
    if (!retried && is_damage_code(rc)) return std::optional<MovedAside>(MovedAside{{}, mdb_strerror(rc)});
    return fail(mdb_strerror(rc), rc);
  }
  MDB_envinfo info{};
  mdb_env_info(env_, &info);
  // Opening may settle on a larger size than asked for, when the file already holds more, so the
  // real one is read back. The floor of 1 MiB gives grow a number worth doubling.
  map_bytes_ = std::max<size_t>(info.me_mapsize, size_t{1} << 20);
  return std::optional<MovedAside>{};
}

// Fills tables_ with handles in one write transaction. The handles belong to the current
// environment, so the old list is cleared first.
Status<LmdbError> Env::open_tables(const EnvOptions& options) {
  const std::string shown = path_.string();
  tables_.clear();
  return write<bool, LmdbError>(
             [&](Txn& txn) -> LmdbResult<bool> {
               std::optional<Table> schema;
               if (options.schema) {
                 Table t;
                 if (int rc = mdb_dbi_open(txn.raw(), kSchemaTable.data(), MDB_CREATE, &t.dbi))
                   return Err(LmdbError::operation(rc));
                 schema = t;
               }
               for (const TableSpec& spec : options.tables) {
                 Table t;
                 if (auto s = txn.check(mdb_dbi_open(txn.raw(), spec.name.c_str(), MDB_CREATE, &t.dbi)); !s)
                   return Err(std::move(s.error()));
                 // LMDB does not store the comparison in the file, so it is set at each open and
                 // before the table's data is touched. Another order would make existing keys
                 // impossible to find.
                 if (spec.compare)
                   if (auto s = txn.check(mdb_set_compare(txn.raw(), t.dbi, spec.compare)); !s)
                     return Err(std::move(s.error()));
                 if (schema) {
                   const std::string declared = schema_value(spec);
                   auto stored = txn.get(*schema, spec.name);
                   if (!stored) return Err(std::move(stored.error()));
                   // The first open with a schema records the declared types, as in "key ->
                   // value". Later opens compare the text exactly, so merely renaming a type in
                   // the declaration makes the open fail.
                   if (!*stored) {
                     if (auto s = txn.put(*schema, spec.name, declared); !s) return Err(std::move(s.error()));
                   } else if (**stored != declared) {
                     return Err(
                         LmdbError::schema(spec.name, fmt::format("stored as {}, declared as {}", **stored, declared)));
                   }
                 }
                 tables_.emplace_back(spec.name, t);
               }
               return true;
             },
             [](LmdbError e) { return e; })
      .map([](bool) {});
}

}  // namespace dravo::lmdb
