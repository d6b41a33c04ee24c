/*
 * Keeps the dictation history in LMDB tables that must change together: records by id, a time
 * index over them, and usage figures by time and id. Opening seeds an in-memory clock from the
 * newest index key and fills the usage table if its layout marker does not match, before the store
 * is handed out. An insert replaces the record, moves its index and usage keys if its time
 * changed, then clears texts beyond the newest entries, all in one transaction. Walks take their
 * order from the index and look each record up by id.
 */
#include "core/pipeline_runner/lmdb_trace_store.h"

#include <algorithm>

#include "core/base/lmdb/env.h"

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/pipeline_runner/history_json.h"

namespace dravo::pipeline_runner {
namespace {

constexpr std::string_view kTarget = "dravo_core::pipeline_runner";
constexpr const char* kRecordsTable = "history_records";
constexpr const char* kIndexTable = "history_time_index";
// The usage figures of delivered dictations, kept beside the records at write time so
// the usage summary reads a few bytes per dictation instead of every trace.
constexpr const char* kUsageTable = "history_usage";
// Small facts about the file: which layout of the usage table it holds.
constexpr const char* kMetaTable = "history_meta";
// The marker is compared as a whole: a missing or different value makes the next opening rebuild
// the usage table. A change to the bytes of usage keys or values therefore needs a new layout
// value, or old rows would be read by the new rules.
constexpr std::string_view kUsageLayoutKey = "usage_layout";
constexpr std::string_view kUsageLayout = "1";

TraceStoreError op_error(const lmdb::LmdbError& e) { return TraceStoreError::operation(e.to_string()); }

// Starts at the last byte and shifts upward, so the result depends neither on the host's byte
// order nor on alignment. For the two bytes 2C 01, v becomes 0x01 and then 0x012C, which is 300.
uint64_t load_le(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
uint64_t load_le64(const void* p) { return load_le(static_cast<const char*>(p), 8); }

// Adapts the key order to LMDB's callback form. The tree on disk is laid out in this order, so
// changing it would make lookups in existing files miss their keys.
int compare_index_vals(const MDB_val* a, const MDB_val* b) {
  return LmdbTraceStore::compare_index_keys({static_cast<const char*>(a->mv_data), a->mv_size},
                                            {static_cast<const char*>(b->mv_data), b->mv_size});
}

struct IndexKey {
  uint64_t time = 0;
  std::string_view id;
};
// A key too short to hold a time is given time 0 and is taken whole as the id. The id is a view
// into the key, so it lives only as long as the key's bytes.
IndexKey parse_index_key(std::string_view k) {
  if (k.size() < 8) return {0, k};
  return {load_le64(k.data()), k.substr(8)};
}

// Only the low `bytes` bytes of the value are kept; higher ones are dropped without an error.
void store_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Usage keys: 8 bytes of big-endian time, then the id bytes (ordered as the time index).
std::string usage_key(uint64_t t, std::string_view id) {
  std::string key;
  key.reserve(8 + id.size());
  // The most significant byte goes first because this table has no comparator of its own, and
  // LMDB's default byte order must equal time order. 255 ends in 00 FF and 256 in 01 00, so 255
  // sorts first; with little-endian bytes 256 would come first.
  for (int i = 7; i >= 0; --i) key.push_back(static_cast<char>((t >> (8 * i)) & 0xff));
  key.append(id);
  return key;
}

// Usage values: a flags byte (1: end-to-end time, 2: clean-up time), the two times as
// little-endian u64 (0 when absent), the word count as little-endian u32.
constexpr size_t kUsageValueBytes = 21;
constexpr uint8_t kHasE2e = 1, kHasCleanup = 2;

// The flags tell an absent time from a measured 0, since both store zero bytes. With an end-to-end
// time of 300, no clean-up time and 5 words, the value is 01, then 2C 01 and six zeros, then eight
// zeros, then 05 00 00 00: 1 + 8 + 8 + 4 = 21 bytes.
std::string usage_value(const DeliveredRow& row) {
  std::string v;
  v.reserve(kUsageValueBytes);
  v.push_back(static_cast<char>((row.e2e_ms ? kHasE2e : 0) | (row.cleanup_ms ? kHasCleanup : 0)));
  store_le(v, row.e2e_ms.value_or(0), 8);
  store_le(v, row.cleanup_ms.value_or(0), 8);
  store_le(v, row.words_dictated, 4);
  return v;
}

// Reverses usage_key and usage_value; the offsets 1, 9 and 17 must follow the order in which
// usage_value appends. Any other value length yields none, and the id part of the key is not
// returned.
std::optional<DeliveredRow> usage_row(std::string_view key, std::string_view value) {
  if (key.size() < 8 || value.size() != kUsageValueBytes) return std::nullopt;
  DeliveredRow row;
  for (int i = 0; i < 8; ++i)
    row.inserted_at_unix_ms = (row.inserted_at_unix_ms << 8) | static_cast<unsigned char>(key[i]);
  const auto flags = static_cast<uint8_t>(value[0]);
  if (flags & kHasE2e) row.e2e_ms = load_le(value.data() + 1, 8);
  if (flags & kHasCleanup) row.cleanup_ms = load_le(value.data() + 9, 8);
  row.words_dictated = static_cast<uint32_t>(load_le(value.data() + 17, 4));
  return row;
}

void log_undecodable(std::string_view id, const TraceStoreError& e) {
  log::warn(kTarget, "history record does not decode; skipping it", {{"trace_id", id}, {"message", e.to_string()}});
}

// Walks the index from one end; `visit` answers false to stop.
template <typename Visit>
Status<TraceStoreError> walk_index(lmdb::Txn& txn, lmdb::Table index, bool newest_first, Visit&& visit) {
  // The cursor's answer has two layers: a failed result is an LMDB error, while a good result
  // holding nothing is the end of the table. The loop ends on both, and the check after it tells
  // them apart.
  lmdb::Cursor cur = txn.cursor(index);
  auto at = newest_first ? cur.last() : cur.first();
  while (at && *at) {
    // Stopping early counts as success, so a visitor that hits an error must keep it in a variable
    // of its own, which the caller checks after the walk.
    if (!visit(parse_index_key((*at)->key))) return {};
    at = newest_first ? cur.prev() : cur.next();
  }
  if (!at) return Err(op_error(at.error()));
  return {};
}

}  // namespace

struct LmdbTraceStore::Impl {
  std::unique_ptr<lmdb::Env> env;
  lmdb::Table records;
  lmdb::Table index;
  lmdb::Table usage;
  lmdb::Table meta;
  // The highest insertion time handed out or found at the opening; 0 for an empty store. It is
  // atomic because stamps are drawn outside any transaction.
  std::atomic<uint64_t> last_inserted{0};

  using Write = lmdb::Txn;

  // Runs `body` in one write transaction and commits it; all or nothing.
  template <typename T, typename Body>
  StoreResult<T> write(Body&& body) {
    return env->write<T, TraceStoreError>(std::forward<Body>(body), op_error);
  }

  // Runs `body` in one read transaction (a snapshot).
  template <typename T, typename Body>
  StoreResult<T> read(Body&& body) {
    return env->read<T, TraceStoreError>(std::forward<Body>(body), op_error);
  }

  // The stored bytes under `id`: none when there is no record.
  StoreResult<std::optional<std::string_view>> get_record(lmdb::Txn& txn, std::string_view id) {
    // The view points at the database's own bytes. It ends with the transaction, and in a write
    // transaction it must not be used after a later write.
    auto got = txn.get(records, id);
    if (!got) return Err(op_error(got.error()));
    return *got;
  }

  // A record read for a walk into `into` (a default entry): missing, undecodable (logged)
  // or read.
  enum class Found { Missing, Undecodable, Read };
  // An error is returned only when the lookup itself fails. A record that does not decode is an
  // ordinary answer, so one bad record cannot stop a walk; `into` is meaningful only with Read.
  StoreResult<Found> read_entry(lmdb::Txn& txn, std::string_view id, HistoryEntry& into) {
    auto bytes = get_record(txn, id);
    if (!bytes) return Err(std::move(bytes.error()));
    if (!*bytes) return Found::Missing;
    if (auto read = entry_from_json_into(**bytes, into); !read) {
      log_undecodable(id, read.error());
      return Found::Undecodable;
    }
    return Found::Read;
  }

  static Status<TraceStoreError> put(Write& w, lmdb::Table t, std::string_view key, std::string_view value) {
    if (auto s = w.put(t, key, value); !s) return Err(op_error(s.error()));
    return {};
  }

  // Writes under the entry's own trace id, which insert also uses as the record key. The insertion
  // time is untouched, so the index key and the usage row stay valid.
  Status<TraceStoreError> rewrite(Write& w, HistoryEntry& e) {
    clear_texts(e);
    auto json = entry_to_json(e);
    if (!json) return Err(std::move(json.error()));
    return put(w, records, e.trace.trace_id, *json);
  }

  // Clears the texts of the entries that have left the 20 newest, stopping at the first
  // one already cleared (every older one was cleared by an earlier sweep).
  StoreResult<size_t> bound_texts(Write& w) {
    // Entries are gathered first and rewritten after the walk, so that no write happens while the
    // cursor and its key views are in use.
    std::vector<HistoryEntry> leaving;
    size_t seen = 0;
    std::optional<TraceStoreError> failed;
    auto walked = walk_index(w, index, true, [&](const IndexKey& key) {
      // Counts index keys, not decoded records. With a bound of 20, the first 20 keys pass without
      // a record being read, and the 21st is the first one looked up.
      if (++seen <= kHistoryTextBound) return true;
      HistoryEntry e;
      auto r = read_entry(w, key.id, e);
      if (!r) {
        failed = std::move(r.error());
        return false;
      }
      if (*r == Found::Missing) return false;
      if (*r == Found::Read) {
        // This stop keeps the sweep short: when one new entry pushes one old entry over the bound,
        // the walk clears that one and ends at the next, already cleared.
        if (!keeps_texts(e)) return false;
        leaving.push_back(std::move(e));
      }
      return true;  // an undecodable record is passed over
    });
    if (!walked) return Err(std::move(walked.error()));
    if (failed) return Err(std::move(*failed));
    for (auto& e : leaving)
      if (auto s = rewrite(w, e); !s) return Err(std::move(s.error()));
    return leaving.size();
  }

  // Removes every usage row of `id` (used when the earlier record cannot tell its time).
  Status<TraceStoreError> drop_usage_rows_of(Write& w, std::string_view id) {
    // Keys begin with the time, so an id alone cannot be looked up and the whole table has to be
    // scanned.
    lmdb::Cursor cur = w.cursor(usage);
    auto at = cur.first();
    while (at && *at) {
      if ((*at)->key.size() >= 8 && (*at)->key.substr(8) == id)
        if (auto s = cur.del(); !s) return Err(op_error(s.error()));
      at = cur.next();
    }
    if (!at) return Err(op_error(at.error()));
    return {};
  }

  // Fills the usage table from the records once per file (a file written before the
  // table existed); later writes keep it. Answers the rows written, none when the file
  // already had the table.
  StoreResult<std::optional<size_t>> fill_usage_once() {
    // Clearing, filling and marking share one transaction: if a step fails, the marker is not
    // stored and the next opening starts again.
    return write<std::optional<size_t>>([&](Write& w) -> StoreResult<std::optional<size_t>> {
      auto layout = w.get(meta, kUsageLayoutKey);
      if (!layout) return Err(op_error(layout.error()));
      if (*layout && **layout == kUsageLayout) return std::optional<size_t>{};
      // Rows left from another layout go first, so the table ends up holding only what this pass
      // derives from the records.
      if (auto c = w.clear(usage); !c) return Err(op_error(c.error()));
      size_t rows = 0;
      std::optional<TraceStoreError> failed;
      auto walked = walk_index(w, index, false, [&](const IndexKey& key) {
        auto bytes = get_record(w, key.id);
        if (!bytes) {
          failed = std::move(bytes.error());
          return false;
        }
        // An index key without a record, a record that does not decode and an undelivered outcome
        // each yield no row, and the walk goes on. Only a store error ends it.
        if (!*bytes) return true;
        auto u = usage_record_from_json(**bytes);
        if (!u) {
          log_undecodable(key.id, TraceStoreError::serialization(std::move(u.error())));
          return true;
        }
        if (!counts_as_delivered(u->outcome)) return true;
        // A clean-up time counts only if clean-up was attempted: with 0 attempts it is stored as
        // absent, whatever the record says. The time comes from the index key, so the usage row
        // and the index entry share the same time.
        const DeliveredRow row{u->e2e_ms, u->attempts > 0 ? u->cleanup_ms : std::nullopt, key.time, u->words_dictated};
        if (auto p = put(w, usage, usage_key(key.time, key.id), usage_value(row)); !p) {
          failed = std::move(p.error());
          return false;
        }
        ++rows;
        return true;
      });
      if (!walked) return Err(std::move(walked.error()));
      if (failed) return Err(std::move(*failed));
      if (auto p = put(w, meta, kUsageLayoutKey, kUsageLayout); !p) return Err(std::move(p.error()));
      return std::optional<size_t>(rows);
    });
  }

  // Removes every index key of `id` except the one at `keep` (used when the earlier
  // record cannot tell its time).
  Status<TraceStoreError> drop_index_keys_of(Write& w, std::string_view id, uint64_t keep) {
    // Also a full scan, for the same reason as the usage rows. The key at `keep` is spared because
    // insert writes that very key next.
    lmdb::Cursor cur = w.cursor(index);
    auto at = cur.first();
    while (at && *at) {
      const IndexKey key = parse_index_key((*at)->key);
      if (key.id == id && key.time != keep)
        if (auto s = cur.del(); !s) return Err(op_error(s.error()));
      at = cur.next();
    }
    if (!at) return Err(op_error(at.error()));
    return {};
  }
};

LmdbTraceStore::LmdbTraceStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LmdbTraceStore::~LmdbTraceStore() = default;

// The time is stored lowest byte first, so 300 becomes 2C 01 and six zeros. Such keys sort by time
// only through compare_index_keys, not through plain byte order.
std::string LmdbTraceStore::index_key(uint64_t t, std::string_view id) {
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>((t >> (8 * i)) & 0xff);
  key.append(id);
  return key;
}

int LmdbTraceStore::compare_index_keys(std::string_view a, std::string_view b) {
  // Times are compared as numbers: 255 comes before 256 although its first byte, FF, is greater
  // than 00. With equal times the first eight bytes are equal too, so the byte comparison below is
  // decided by the ids.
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

StoreResult<std::unique_ptr<LmdbTraceStore>> LmdbTraceStore::open(const std::filesystem::path& path, Options options) {
  lmdb::EnvOptions env_options;
  // Only the time index is given a comparator; the other tables rely on LMDB's byte order, which
  // usage_key is built for.
  env_options.tables = {{kRecordsTable, "text", "json history entry"},
                        {kIndexTable, "u64 le time + text id", "empty", compare_index_vals},
                        {kUsageTable, "u64 be time + text id", "usage figures"},
                        {kMetaTable, "text", "text"}};
  env_options.initial_map_bytes = options.initial_map_bytes;
  env_options.sync_meta = false;
  env_options.checker = std::move(options.checker);
  auto env = lmdb::Env::open(path, std::move(env_options));
  if (!env) {
    const auto& e = env.error();
    return Err(
        TraceStoreError::open(path.string(), e.kind() == lmdb::LmdbError::Kind::Open ? e.detail() : e.to_string()));
  }
  auto impl = std::make_unique<Impl>();
  impl->env = std::move(*env);
  impl->records = impl->env->table(kRecordsTable);
  impl->index = impl->env->table(kIndexTable);
  impl->usage = impl->env->table(kUsageTable);
  impl->meta = impl->env->table(kMetaTable);

  Impl& s = *impl;
  // Reads just the newest index key. Seeding the clock from it keeps new stamps above all stored
  // ones, even if the system clock was set back between runs.
  auto opened = s.read<uint64_t>([&](lmdb::Txn& txn) -> StoreResult<uint64_t> {
    uint64_t last = 0;
    auto walked = walk_index(txn, s.index, true, [&](const IndexKey& key) {
      last = key.time;
      return false;
    });
    if (!walked) return Err(std::move(walked.error()));
    return last;
  });
  if (!opened) return Err(std::move(opened.error()));
  s.last_inserted.store(*opened, std::memory_order_release);
  auto filled = s.fill_usage_once();
  if (!filled) return Err(std::move(filled.error()));
  if (*filled && **filled > 0) log::info(kTarget, "history usage rows filled from the records", {{"rows", **filled}});
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<LmdbTraceStore>(new LmdbTraceStore(std::move(impl)));
}

const std::optional<lmdb::MovedAside>& LmdbTraceStore::moved_aside() const { return impl_->env->moved_aside(); }

// Hands out strictly rising stamps, unique among concurrent callers. With a last stamp of 1000, a
// clock at 2000 gives 2000, while a clock at 1000 or 900 gives 1001. The stamp is reserved in
// memory only; nothing is written until an entry carrying it is inserted.
StoreResult<uint64_t> LmdbTraceStore::next_inserted_at_unix_ms() {
  const uint64_t now = unix_ms_now();
  uint64_t last = impl_->last_inserted.load(std::memory_order_acquire);
  for (;;) {
    // Checked before the addition, because last + 1 would wrap to 0 and the stamps would start
    // over.
    if (last == UINT64_MAX)
      return Err(TraceStoreError::operation("trace store clock overflowed (u64::MAX milliseconds since the epoch)"));
    const uint64_t candidate = std::max(now, last + 1);
    // A failed exchange loads the current value into `last`, so the next round repeats the
    // overflow check and computes a new candidate. The weak form may also fail without a rival,
    // which the loop absorbs.
    if (impl_->last_inserted.compare_exchange_weak(last, candidate, std::memory_order_acq_rel,
                                                   std::memory_order_acquire))
      return candidate;
  }
}

Status<TraceStoreError> LmdbTraceStore::insert(HistoryEntry entry) {
  // The stored form, the usage figures and the JSON are made before the transaction begins, so an
  // entry that cannot be serialised touches nothing and writers are not held up by the encoding.
  const HistoryEntry stored = stored_form(std::move(entry));
  const std::optional<DeliveredRow> delivered = delivered_row(stored);
  auto json = entry_to_json(stored);
  if (!json) return Err(std::move(json.error()));
  Impl& s = *impl_;
  const std::string& id = stored.trace.trace_id;
  const uint64_t at = stored.inserted_at_unix_ms;
  auto done = s.write<size_t>([&](Impl::Write& w) -> StoreResult<size_t> {
    HistoryEntry old;
    // The earlier record has to be read before the put below overwrites it: its time is the only
    // direct way to its old index and usage keys.
    auto earlier = s.read_entry(w, id, old);
    if (!earlier) return Err(std::move(earlier.error()));
    if (auto s1 = Impl::put(w, s.records, id, *json); !s1) return Err(std::move(s1.error()));
    // If the entry moves from time 100 to 200, the keys at 100 are deleted here; otherwise the id
    // would appear twice in a walk. With an unchanged time the same keys are simply written again
    // below.
    if (*earlier == Impl::Found::Read && old.inserted_at_unix_ms != at) {
      if (auto d = w.del(s.index, index_key(old.inserted_at_unix_ms, id)); !d) return Err(op_error(d.error()));
      if (auto d = w.del(s.usage, usage_key(old.inserted_at_unix_ms, id)); !d) return Err(op_error(d.error()));
    } else if (*earlier == Impl::Found::Undecodable) {
      // An undecodable earlier record cannot tell its time, so its keys are found by scanning for
      // the id.
      if (auto d = s.drop_index_keys_of(w, id, at); !d) return Err(std::move(d.error()));
      if (auto d = s.drop_usage_rows_of(w, id); !d) return Err(std::move(d.error()));
    }
    if (auto s2 = Impl::put(w, s.index, index_key(at, id), {}); !s2) return Err(std::move(s2.error()));
    if (delivered) {
      if (auto s3 = Impl::put(w, s.usage, usage_key(at, id), usage_value(*delivered)); !s3)
        return Err(std::move(s3.error()));
    } else if (auto d = w.del(s.usage, usage_key(at, id)); !d) {
      return Err(op_error(d.error()));
    }
    // Runs last so that the new index key is already counted among the newest.
    return s.bound_texts(w);
  });
  if (!done) return Err(std::move(done.error()));
  return {};
}

StoreResult<std::vector<HistoryEntry>> LmdbTraceStore::recent(size_t limit) {
  // Needed because the visitor below adds an id before it compares with the limit, so a limit of 0
  // would still return one entry.
  if (limit == 0) return std::vector<HistoryEntry>{};
  Impl& s = *impl_;
  return s.read<std::vector<HistoryEntry>>([&](lmdb::Txn& txn) -> StoreResult<std::vector<HistoryEntry>> {
    std::vector<std::string_view> ids;  // the file's own bytes, valid for the read
    // The reservation is capped, so a huge limit does not allocate memory for entries that may not
    // exist.
    ids.reserve(std::min<size_t>(limit, 1024));
    auto walked = walk_index(txn, s.index, true, [&](const IndexKey& key) {
      ids.emplace_back(key.id);
      return ids.size() < limit;
    });
    if (!walked) return Err(std::move(walked.error()));
    // Each entry is decoded in its place in the list.
    std::vector<HistoryEntry> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
      auto r = s.read_entry(txn, id, out.emplace_back());
      if (!r) return Err(std::move(r.error()));
      // A missing or undecodable record gives its place back and is not replaced by an older one,
      // so the list may be shorter than the limit even when more entries exist.
      if (*r != Impl::Found::Read) out.pop_back();
    }
    return out;
  });
}

StoreResult<std::optional<HistoryEntry>> LmdbTraceStore::by_id(std::string_view id) {
  Impl& s = *impl_;
  return s.read<std::optional<HistoryEntry>>([&](lmdb::Txn& txn) -> StoreResult<std::optional<HistoryEntry>> {
    auto bytes = s.get_record(txn, id);
    if (!bytes) return Err(std::move(bytes.error()));
    if (!*bytes) return std::optional<HistoryEntry>{};
    // Unlike recent(), a record that does not decode is an error here, so the caller can tell it
    // from an unknown id.
    auto e = entry_from_json(**bytes);
    if (!e) return Err(std::move(e.error()));
    return std::optional<HistoryEntry>(std::move(*e));
  });
}

// Clears the texts of old entries and answers how many were cleared; the records themselves stay,
// and so do the usage figures. A retention of 0 days turns pruning off.
StoreResult<size_t> LmdbTraceStore::prune_at(uint32_t retention_days, uint64_t now) {
  if (retention_days == 0) return size_t{0};
  const uint64_t cutoff = retention_cutoff(retention_days, now);
  Impl& s = *impl_;
  return s.write<size_t>([&](Impl::Write& w) -> StoreResult<size_t> {
    // The ids are copied, not viewed, because the rewrites below may change the pages the views
    // would point into.
    std::vector<std::string> ids;
    auto walked = walk_index(w, s.index, false, [&](const IndexKey& key) {
      // The walk goes from oldest to newest, so the first key past the cutoff ends it. An entry
      // exactly at the cutoff is still included.
      if (key.time > cutoff) return false;
      ids.emplace_back(key.id);
      return true;
    });
    if (!walked) return Err(std::move(walked.error()));
    size_t cleared = 0;
    for (const auto& id : ids) {
      HistoryEntry e;
      auto r = s.read_entry(w, id, e);
      if (!r) return Err(std::move(r.error()));
      // Entries already cleared are neither rewritten nor counted, so a second run with the same
      // cutoff answers 0.
      if (*r != Impl::Found::Read || !keeps_texts(e)) continue;
      if (auto st = s.rewrite(w, e); !st) return Err(std::move(st.error()));
      ++cleared;
    }
    return cleared;
  });
}

StoreResult<size_t> LmdbTraceStore::bound_last_n_texts() {
  Impl& s = *impl_;
  // The same sweep insert ends with, here in a transaction of its own.
  return s.write<size_t>([&](Impl::Write& w) { return s.bound_texts(w); });
}

StoreResult<std::vector<DeliveredRow>> LmdbTraceStore::delivered_rows() {
  Impl& s = *impl_;
  return s.read<std::vector<DeliveredRow>>([&](lmdb::Txn& txn) -> StoreResult<std::vector<DeliveredRow>> {
    std::vector<DeliveredRow> rows;
    MDB_stat stat{};
    // The row count only sizes the vector; if it cannot be read, the rows are still collected.
    if (mdb_stat(txn.raw(), s.usage.dbi, &stat) == 0) rows.reserve(stat.ms_entries);
    lmdb::Cursor cur = txn.cursor(s.usage);
    auto at = cur.first();
    while (at && *at) {
      // Rows come out oldest first, by the key order. One that does not decode is logged and left
      // out, and the rest are still returned.
      if (auto row = usage_row((*at)->key, (*at)->value)) {
        rows.push_back(*row);
      } else {
        log::warn(kTarget, "history usage row does not decode; skipping it", {{"bytes", (*at)->value.size()}});
      }
      at = cur.next();
    }
    if (!at) return Err(op_error(at.error()));
    return rows;
  });
}

StoreResult<std::optional<uint64_t>> LmdbTraceStore::first_inserted_at_unix_ms() {
  Impl& s = *impl_;
  return s.read<std::optional<uint64_t>>([&](lmdb::Txn& txn) -> StoreResult<std::optional<uint64_t>> {
    // Stays empty when the index has no keys, which tells an empty history from one whose first
    // time is 0.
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
