// The history store beside bare LMDB on the same 100,000 entries, in the same run:
// recent(50) against a bare walk of the time index that fetches the same 50 records'
// bytes, and one insert (with its text sweep) against a bare durable commit of one
// record and its index key. The two sides of a pair alternate every iteration (which
// goes first swaps), each on its own copy of one file, on disk (/tmp: commits wait for
// the device flush) and on tmpfs (/dev/shm). Reports p50 and p99 of each side and the
// ratios of the p50s and of the p99s. Every folder it makes is removed at exit.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/pipeline_runner/history_json.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace {

using namespace dravo::pipeline_runner;
namespace fs = std::filesystem;
constexpr uint64_t kEntries = 100'000;
constexpr uint64_t kFirstTime = 1'700'000'000'000ull;

HistoryEntry numbered_entry(uint64_t i, uint64_t at) {
  HistoryEntry e;
  e.trace = testing::full_trace();
  e.trace.trace_id = "01JBARE" + std::to_string(100'000'000 + i);
  e.inserted_at_unix_ms = at;
  e.raw_text = "so the meeting is moved to three thirty on thursday";
  e.cleaned_text = "So the meeting is moved to 3:30 on Thursday.";
  return e;
}

int index_order(const MDB_val* a, const MDB_val* b) {
  return LmdbTraceStore::compare_index_keys({static_cast<char*>(a->mv_data), a->mv_size},
                                            {static_cast<char*>(b->mv_data), b->mv_size});
}

// The same file opened with LMDB alone, with the store's flags.
class BareFile {
 public:
  explicit BareFile(const fs::path& file) {
    mdb_env_create(&env_);
    mdb_env_set_maxdbs(env_, 8);
    mdb_env_set_mapsize(env_, size_t{4} << 30);
    if (mdb_env_open(env_, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC, 0600) != 0) std::abort();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    if (mdb_dbi_open(txn, "history_records", 0, &records_) != 0) std::abort();
    if (mdb_dbi_open(txn, "history_time_index", 0, &index_) != 0) std::abort();
    mdb_set_compare(txn, index_, index_order);
    mdb_txn_commit(txn);
  }
  ~BareFile() { mdb_env_close(env_); }

  // The newest `limit` index keys and their records' bytes; answers the bytes seen.
  size_t walk_newest(size_t limit) {
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
    MDB_cursor* cur = nullptr;
    mdb_cursor_open(txn, index_, &cur);
    MDB_val k{}, v{};
    size_t bytes = 0, n = 0;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_LAST); rc == 0 && n < limit;
         rc = mdb_cursor_get(cur, &k, &v, MDB_PREV), ++n) {
      MDB_val id{k.mv_size - 8, static_cast<char*>(k.mv_data) + 8}, record{};
      if (mdb_get(txn, records_, &id, &record) == 0) {
        const auto* p = static_cast<const unsigned char*>(record.mv_data);
        for (size_t i = 0; i < record.mv_size; i += 64) bytes += p[i];
        bytes += record.mv_size;
      }
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    return bytes;
  }

  // One record and its index key in one durable write transaction.
  void commit(const std::string& id, const std::string& json, const std::string& key) {
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    MDB_val rk{id.size(), const_cast<char*>(id.data())}, rv{json.size(), const_cast<char*>(json.data())};
    MDB_val ik{key.size(), const_cast<char*>(key.data())}, iv{0, nullptr};
    if (mdb_put(txn, records_, &rk, &rv, 0) != 0 || mdb_put(txn, index_, &ik, &iv, 0) != 0) std::abort();
    if (mdb_txn_commit(txn) != 0) std::abort();
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi records_ = 0, index_ = 0;
};

// One file of 100,000 entries written by the store itself (on tmpfs, where its commits
// are cheap), copied once for the bare side: both sides read the same tree.
struct Location {
  fs::path dir;
  std::unique_ptr<LmdbTraceStore> store;
  std::unique_ptr<BareFile> bare;
  uint64_t next = kEntries;

  explicit Location(const fs::path& root) {
    std::string tmpl = (root / "dravo-history-bare-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    const fs::path written = seed_file();
    fs::copy_file(written, dir / "store.redb");
    fs::copy_file(written, dir / "bare.redb");
    store = LmdbTraceStore::open(dir / "store.redb").value();
    bare = std::make_unique<BareFile>(dir / "bare.redb");
  }
  ~Location() {
    store.reset();
    bare.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static fs::path seed_file() {
    static const struct Seed {
      fs::path dir;
      Seed() {
        std::string tmpl = "/dev/shm/dravo-history-seed-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        auto s = LmdbTraceStore::open(dir / "history.redb").value();
        for (uint64_t i = 0; i < kEntries; ++i)
          if (!s->insert(numbered_entry(i, kFirstTime + i))) std::abort();
      }
      ~Seed() {
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    } seed;
    return seed.dir / "history.redb";
  }
};

Location& location(const benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<Location>> places;
  auto& p = places[state.range(0)];
  if (!p) p = std::make_unique<Location>(state.range(0) == 0 ? "/tmp" : "/dev/shm");
  return *p;
}

template <typename Op>
double ms_of(Op&& op) {
  const auto t0 = std::chrono::steady_clock::now();
  op();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double p(std::vector<double> v, size_t percent) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * percent / 100)];
}

// Runs the two sides once per iteration, alternating which goes first.
template <typename Store, typename Bare>
void side_by_side(benchmark::State& state, Store&& store_op, Bare&& bare_op) {
  std::vector<double> store_ms, bare_ms;
  bool store_first = true;
  for (auto _ : state) {
    if (store_first) {
      store_ms.push_back(ms_of(store_op));
      bare_ms.push_back(ms_of(bare_op));
    } else {
      bare_ms.push_back(ms_of(bare_op));
      store_ms.push_back(ms_of(store_op));
    }
    store_first = !store_first;
  }
  state.counters["store_p50_ms"] = p(store_ms, 50);
  state.counters["store_p99_ms"] = p(store_ms, 99);
  state.counters["bare_p50_ms"] = p(bare_ms, 50);
  state.counters["bare_p99_ms"] = p(bare_ms, 99);
  state.counters["p50_ratio"] = p(store_ms, 50) / p(bare_ms, 50);
  state.counters["p99_ratio"] = p(store_ms, 99) / p(bare_ms, 99);
}

void BM_Recent50VsBareWalk(benchmark::State& state) {
  Location& at = location(state);
  side_by_side(
      state,
      [&] {
        auto r = at.store->recent(50);
        if (!r || r->size() != 50) std::abort();
        benchmark::DoNotOptimize(r);
      },
      [&] { benchmark::DoNotOptimize(at.bare->walk_newest(50)); });
}

void BM_InsertVsBareCommit(benchmark::State& state) {
  Location& at = location(state);
  side_by_side(
      state,
      [&] {
        HistoryEntry e = numbered_entry(at.next++, 0);
        e.inserted_at_unix_ms = at.store->next_inserted_at_unix_ms().value();
        if (!at.store->insert(std::move(e))) std::abort();
      },
      [&, json = entry_to_json(numbered_entry(0, kFirstTime)).value()] {
        const std::string id = "01JBARE" + std::to_string(100'000'000 + at.next++);
        at.bare->commit(id, json, LmdbTraceStore::index_key(kFirstTime + at.next, id));
      });
}

}  // namespace

BENCHMARK(BM_Recent50VsBareWalk)->ArgName("tmpfs")->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertVsBareCommit)->ArgName("tmpfs")->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMillisecond);
