#include "core/pipeline_runner/lmdb_trace_store.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "core/base/log.h"
#include "core/pipeline_runner/history_json.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::pipeline_runner";
constexpr const char* kRecordsTable = "history_records";
constexpr const char* kIndexTable = "history_time_index";
constexpr size_t kMaxMapBytes = size_t{1} << 40;

TraceStoreError op_error(int rc) { return TraceStoreError::operation(mdb_strerror(rc)); }

MDB_val as_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

uint64_t load_le64(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

int compare_index_vals(const MDB_val* a, const MDB_val* b) {
  return LmdbTraceStore::compare_index_keys(as_view(*a), as_view(*b));
}

struct IndexKey {
  uint64_t time = 0;
  std::string_view id;
};
IndexKey parse_index_key(const MDB_val& k) {
  if (k.mv_size < 8) return {0, as_view(k)};
  return {load_le64(k.mv_data), as_view(k).substr(8)};
}

void log_undecodable(std::string_view id, const TraceStoreError& e) {
  log::warn(kTarget, "history record does not decode; skipping it",
            {{"trace_id", id}, {"message", e.to_string()}});
}

class Cursor {
 public:
  Cursor(MDB_txn* txn, MDB_dbi dbi) { rc_ = mdb_cursor_open(txn, dbi, &c_); }
  ~Cursor() {
    if (c_) mdb_cursor_close(c_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  int open_rc() const { return rc_; }
  int get(MDB_val& k, MDB_val& v, MDB_cursor_op op) { return mdb_cursor_get(c_, &k, &v, op); }
  int del() { return mdb_cursor_del(c_, 0); }

 private:
  MDB_cursor* c_ = nullptr;
  int rc_ = 0;
};

// Walks the index from one end; `visit` answers false to stop. Errors of the store
// other than reaching the end become Operation errors.
template <typename Visit>
Status<TraceStoreError> walk_index(MDB_txn* txn, MDB_dbi index, bool newest_first, Visit&& visit) {
  Cursor cur(txn, index);
  if (cur.open_rc()) return Err(op_error(cur.open_rc()));
  MDB_val k{}, v{};
  int rc = cur.get(k, v, newest_first ? MDB_LAST : MDB_FIRST);
  while (rc == 0) {
    if (!visit(parse_index_key(k))) return {};
    rc = cur.get(k, v, newest_first ? MDB_PREV : MDB_NEXT);
  }
  if (rc != MDB_NOTFOUND) return Err(op_error(rc));
  return {};
}

}  // namespace

struct LmdbTraceStore::Impl {
  MDB_env* env = nullptr;
  MDB_dbi records = 0;
  MDB_dbi index = 0;
  int hold_fd = -1;
  std::mutex write_mu;
  std::shared_mutex map_mu;  // read and write transactions share it; growing the map takes it alone
  size_t map_bytes = 0;
  std::atomic<uint64_t> last_inserted{0};

  ~Impl() {
    if (env) mdb_env_close(env);
    if (hold_fd >= 0) ::close(hold_fd);
  }

  // A write transaction as the operations see it: a put that finds the map full marks
  // the transaction so that it is retried on a grown map.
  struct Write {
    MDB_txn* txn;
    bool map_full = false;
    Status<TraceStoreError> check(int rc) {
      if (rc == 0) return {};
      if (rc == MDB_MAP_FULL) map_full = true;
      return Err(op_error(rc));
    }
    Status<TraceStoreError> put(MDB_dbi dbi, std::string_view key, std::string_view value) {
      MDB_val k = as_val(key), v = as_val(value);
      return check(mdb_put(txn, dbi, &k, &v, 0));
    }
  };

  // Runs `body` in one write transaction and commits it; all or nothing.
  template <typename T, typename Body>
  StoreResult<T> write(Body&& body) {
    std::lock_guard serial(write_mu);
    for (;;) {
      bool map_full = false;
      {
        std::shared_lock shared(map_mu);
        MDB_txn* txn = nullptr;
        if (int rc = mdb_txn_begin(env, nullptr, 0, &txn)) return Err(op_error(rc));
        Write w{txn};
        StoreResult<T> r = body(w);
        if (r) {
          int rc = mdb_txn_commit(txn);
          if (rc == 0) return r;
          if (rc != MDB_MAP_FULL) return Err(op_error(rc));
        } else {
          mdb_txn_abort(txn);
          if (!w.map_full) return r;
        }
        map_full = true;
      }
      if (map_full) {
        if (auto grown = grow(); !grown) return Err(std::move(grown.error()));
      }
    }
  }

  Status<TraceStoreError> grow() {
    std::unique_lock alone(map_mu);
    if (map_bytes >= kMaxMapBytes) return Err(op_error(MDB_MAP_FULL));
    const size_t next = map_bytes * 2;
    if (int rc = mdb_env_set_mapsize(env, next)) return Err(op_error(rc));
    map_bytes = next;
    return {};
  }

  // Runs `body` in one read transaction (a snapshot).
  template <typename T, typename Body>
  StoreResult<T> read(Body&& body) {
    std::shared_lock shared(map_mu);
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn)) return Err(op_error(rc));
    StoreResult<T> r = body(txn);
    mdb_txn_abort(txn);
    return r;
  }

  // The stored bytes under `id`: none when there is no record.
  StoreResult<std::optional<std::string_view>> get_record(MDB_txn* txn, std::string_view id) {
    MDB_val k = as_val(id), v{};
    int rc = mdb_get(txn, records, &k, &v);
    if (rc == MDB_NOTFOUND) return std::optional<std::string_view>{};
    if (rc) return Err(op_error(rc));
    return std::optional<std::string_view>(as_view(v));
  }

  // A record read for a walk: absent when missing, or (logged) when it does not decode.
  using Read = std::variant<std::monostate /*missing*/, TraceStoreError /*undecodable*/, HistoryEntry>;
  StoreResult<Read> read_entry(MDB_txn* txn, std::string_view id) {
    auto bytes = get_record(txn, id);
    if (!bytes) return Err(std::move(bytes.error()));
    if (!*bytes) return Read{};
    auto e = entry_from_json(**bytes);
    if (!e) {
      log_undecodable(id, e.error());
      return Read{std::move(e.error())};
    }
    return Read{std::move(*e)};
  }

  Status<TraceStoreError> rewrite(Write& w, HistoryEntry& e) {
    clear_texts(e);
    auto json = entry_to_json(e);
    if (!json) return Err(std::move(json.error()));
    return w.put(records, e.trace.trace_id, *json);
  }

  // Clears the texts of the entries that have left the 20 newest, stopping at the first
  // one already cleared (every older one was cleared by an earlier sweep).
  StoreResult<size_t> bound_texts(Write& w) {
    std::vector<HistoryEntry> leaving;
    size_t seen = 0;
    std::optional<TraceStoreError> failed;
    auto walked = walk_index(w.txn, index, true, [&](const IndexKey& key) {
      if (++seen <= kHistoryTextBound) return true;
      auto r = read_entry(w.txn, key.id);
      if (!r) {
        failed = std::move(r.error());
        return false;
      }
      if (std::holds_alternative<std::monostate>(*r)) return false;
      if (auto* e = std::get_if<HistoryEntry>(&*r)) {
        if (!has_text(*e)) return false;
        leaving.push_back(std::move(*e));
      }
      return true;  // an undecodable record is passed over
    });
    if (!walked) return Err(std::move(walked.error()));
    if (failed) return Err(std::move(*failed));
    for (auto& e : leaving)
      if (auto s = rewrite(w, e); !s) return Err(std::move(s.error()));
    return leaving.size();
  }

  // Removes every index key of `id` except the one at `keep` (used when the earlier
  // record cannot tell its time).
  Status<TraceStoreError> drop_index_keys_of(Write& w, std::string_view id, uint64_t keep) {
    Cursor cur(w.txn, index);
    if (cur.open_rc()) return Err(op_error(cur.open_rc()));
    MDB_val k{}, v{};
    int rc = cur.get(k, v, MDB_FIRST);
    while (rc == 0) {
      const IndexKey key = parse_index_key(k);
      if (key.id == id && key.time != keep)
        if (auto s = w.check(cur.del()); !s) return s;
      rc = cur.get(k, v, MDB_NEXT);
    }
    if (rc != MDB_NOTFOUND) return Err(op_error(rc));
    return {};
  }
};

LmdbTraceStore::LmdbTraceStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LmdbTraceStore::~LmdbTraceStore() = default;

std::string LmdbTraceStore::index_key(uint64_t t, std::string_view id) {
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>((t >> (8 * i)) & 0xff);
  key.append(id);
  return key;
}

int LmdbTraceStore::compare_index_keys(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    const uint64_t ta = load_le64(a.data()), tb = load_le64(b.data());
    if (ta != tb) return ta < tb ? -1 : 1;
  }
  const int c = a.compare(b);  // bytewise, shorter first
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

StoreResult<std::unique_ptr<LmdbTraceStore>> LmdbTraceStore::open(const std::filesystem::path& path) {
  return open(path, Options{});
}

StoreResult<std::unique_ptr<LmdbTraceStore>> LmdbTraceStore::open(const std::filesystem::path& path,
                                                                  Options options) {
  const std::string shown = path.string();
  auto fail_open = [&](std::string detail) { return Err(TraceStoreError::open(shown, std::move(detail))); };

  // The folder holds user data: the parts created here are private to the user.
  std::filesystem::path folder = path.parent_path();
  std::vector<std::filesystem::path> missing;
  for (auto p = folder; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail_open(std::strerror(errno));

  auto impl = std::make_unique<Impl>();
  impl->hold_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (impl->hold_fd < 0) return fail_open(std::strerror(errno));
  if (::flock(impl->hold_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return fail_open("the file is held by another open store");
    return fail_open(std::strerror(err));
  }

  if (int rc = mdb_env_create(&impl->env)) return fail_open(mdb_strerror(rc));
  mdb_env_set_maxdbs(impl->env, 2);
  mdb_env_set_mapsize(impl->env, options.initial_map_bytes);
  // One flush per commit (the meta page is not flushed separately): a system crash may
  // undo the last commit, but every commit stays all or nothing.
  if (int rc = mdb_env_open(impl->env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC, 0600))
    return fail_open(mdb_strerror(rc));
  MDB_envinfo info{};
  mdb_env_info(impl->env, &info);
  impl->map_bytes = std::max<size_t>(info.me_mapsize, 1 << 20);

  Impl& s = *impl;
  auto opened = s.write<uint64_t>([&](Impl::Write& w) -> StoreResult<uint64_t> {
    if (int rc = mdb_dbi_open(w.txn, kRecordsTable, MDB_CREATE, &s.records)) return Err(op_error(rc));
    if (int rc = mdb_dbi_open(w.txn, kIndexTable, MDB_CREATE, &s.index)) return Err(op_error(rc));
    if (int rc = mdb_set_compare(w.txn, s.index, compare_index_vals)) return Err(op_error(rc));
    uint64_t last = 0;
    auto walked = walk_index(w.txn, s.index, true, [&](const IndexKey& key) {
      last = key.time;
      return false;
    });
    if (!walked) return Err(std::move(walked.error()));
    return last;
  });
  if (!opened) return Err(std::move(opened.error()));
  s.last_inserted.store(*opened, std::memory_order_release);
  return std::unique_ptr<LmdbTraceStore>(new LmdbTraceStore(std::move(impl)));
}

StoreResult<uint64_t> LmdbTraceStore::next_inserted_at_unix_ms() {
  const uint64_t now = now_unix_ms();
  uint64_t last = impl_->last_inserted.load(std::memory_order_acquire);
  for (;;) {
    if (last == UINT64_MAX)
      return Err(TraceStoreError::operation("trace store clock overflowed (u64::MAX milliseconds since the epoch)"));
    const uint64_t candidate = std::max(now, last + 1);
    if (impl_->last_inserted.compare_exchange_weak(last, candidate, std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
      return candidate;
  }
}

Status<TraceStoreError> LmdbTraceStore::insert(HistoryEntry entry) {
  const HistoryEntry stored = stored_form(std::move(entry));
  auto json = entry_to_json(stored);
  if (!json) return Err(std::move(json.error()));
  Impl& s = *impl_;
  const std::string& id = stored.trace.trace_id;
  const uint64_t at = stored.inserted_at_unix_ms;
  auto done = s.write<size_t>([&](Impl::Write& w) -> StoreResult<size_t> {
    auto earlier = s.read_entry(w.txn, id);
    if (!earlier) return Err(std::move(earlier.error()));
    if (auto s1 = w.put(s.records, id, *json); !s1) return Err(std::move(s1.error()));
    if (const auto* old = std::get_if<HistoryEntry>(&*earlier); old && old->inserted_at_unix_ms != at) {
      const std::string old_key = index_key(old->inserted_at_unix_ms, id);
      MDB_val k = as_val(old_key);
      if (int rc = mdb_del(w.txn, s.index, &k, nullptr); rc && rc != MDB_NOTFOUND) return Err(op_error(rc));
    } else if (std::holds_alternative<TraceStoreError>(*earlier)) {
      if (auto d = s.drop_index_keys_of(w, id, at); !d) return Err(std::move(d.error()));
    }
    if (auto s2 = w.put(s.index, index_key(at, id), {}); !s2) return Err(std::move(s2.error()));
    return s.bound_texts(w);
  });
  if (!done) return Err(std::move(done.error()));
  return {};
}

StoreResult<std::vector<HistoryEntry>> LmdbTraceStore::recent(size_t limit) {
  if (limit == 0) return std::vector<HistoryEntry>{};
  Impl& s = *impl_;
  return s.read<std::vector<HistoryEntry>>([&](MDB_txn* txn) -> StoreResult<std::vector<HistoryEntry>> {
    std::vector<std::string> ids;
    auto walked = walk_index(txn, s.index, true, [&](const IndexKey& key) {
      ids.emplace_back(key.id);
      return ids.size() < limit;
    });
    if (!walked) return Err(std::move(walked.error()));
    std::vector<HistoryEntry> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
      auto r = s.read_entry(txn, id);
      if (!r) return Err(std::move(r.error()));
      if (auto* e = std::get_if<HistoryEntry>(&*r)) out.push_back(std::move(*e));
    }
    return out;
  });
}

StoreResult<std::optional<HistoryEntry>> LmdbTraceStore::by_id(std::string_view id) {
  Impl& s = *impl_;
  return s.read<std::optional<HistoryEntry>>([&](MDB_txn* txn) -> StoreResult<std::optional<HistoryEntry>> {
    auto bytes = s.get_record(txn, id);
    if (!bytes) return Err(std::move(bytes.error()));
    if (!*bytes) return std::optional<HistoryEntry>{};
    auto e = entry_from_json(**bytes);
    if (!e) return Err(std::move(e.error()));
    return std::optional<HistoryEntry>(std::move(*e));
  });
}

StoreResult<size_t> LmdbTraceStore::prune_at(uint32_t retention_days, uint64_t now) {
  if (retention_days == 0) return size_t{0};
  const uint64_t cutoff = retention_cutoff(retention_days, now);
  Impl& s = *impl_;
  return s.write<size_t>([&](Impl::Write& w) -> StoreResult<size_t> {
    std::vector<std::string> ids;
    auto walked = walk_index(w.txn, s.index, false, [&](const IndexKey& key) {
      if (key.time > cutoff) return false;
      ids.emplace_back(key.id);
      return true;
    });
    if (!walked) return Err(std::move(walked.error()));
    size_t cleared = 0;
    for (const auto& id : ids) {
      auto r = s.read_entry(w.txn, id);
      if (!r) return Err(std::move(r.error()));
      auto* e = std::get_if<HistoryEntry>(&*r);
      if (!e || !has_text(*e)) continue;
      if (auto st = s.rewrite(w, *e); !st) return Err(std::move(st.error()));
      ++cleared;
    }
    return cleared;
  });
}

StoreResult<size_t> LmdbTraceStore::bound_last_n_texts() {
  Impl& s = *impl_;
  return s.write<size_t>([&](Impl::Write& w) { return s.bound_texts(w); });
}

StoreResult<std::vector<DeliveredRow>> LmdbTraceStore::delivered_rows() {
  Impl& s = *impl_;
  return s.read<std::vector<DeliveredRow>>([&](MDB_txn* txn) -> StoreResult<std::vector<DeliveredRow>> {
    std::vector<DeliveredRow> rows;
    std::optional<TraceStoreError> failed;
    auto walked = walk_index(txn, s.index, false, [&](const IndexKey& key) {
      auto bytes = s.get_record(txn, key.id);
      if (!bytes) {
        failed = std::move(bytes.error());
        return false;
      }
      if (!*bytes) return true;
      auto usage = usage_record_from_json(**bytes);
      if (!usage) {
        log_undecodable(key.id, TraceStoreError::serialization(std::move(usage.error())));
        return true;
      }
      if (counts_as_delivered(usage->outcome))
        rows.push_back({usage->e2e_ms, usage->attempts > 0 ? usage->cleanup_ms : std::nullopt, key.time,
                        usage->words_dictated});
      return true;
    });
    if (!walked) return Err(std::move(walked.error()));
    if (failed) return Err(std::move(*failed));
    return rows;
  });
}

StoreResult<std::optional<uint64_t>> LmdbTraceStore::first_inserted_at_unix_ms() {
  Impl& s = *impl_;
  return s.read<std::optional<uint64_t>>([&](MDB_txn* txn) -> StoreResult<std::optional<uint64_t>> {
    std::optional<uint64_t> first;
    auto walked = walk_index(txn, s.index, false, [&](const IndexKey& key) {
      first = key.time;
      return false;
    });
    if (!walked) return Err(std::move(walked.error()));
    return first;
  });
}

}  // namespace dravo::pipeline_runner
