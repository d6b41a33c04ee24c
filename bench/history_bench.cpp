// History store latency on a store of 100,000 entries: one insert (with its text
// sweep) and recent(50); and the decode of one stored entry alone. Each runs on disk (/tmp: commits wait for the device flush)
// and on tmpfs (/dev/shm: the store's own cost). Reports p50 and p99 per operation.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "core/pipeline_runner/history_json.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace {

using namespace dravo::pipeline_runner;
constexpr size_t kEntries = 100'000;

HistoryEntry make_entry(uint64_t i) {
  HistoryEntry e;
  e.trace = testing::full_trace();
  e.trace.trace_id = "01J9ZQ4V6T8M2K7B3C" + std::to_string(10'000'000 + i);
  e.inserted_at_unix_ms = 1'700'000'000'000ull + i;
  if (i + kHistoryTextBound >= kEntries) {
    e.raw_text = "so the meeting is moved to three thirty on thursday";
    e.cleaned_text = "So the meeting is moved to 3:30 on Thursday.";
  }
  return e;
}

int compare(const MDB_val* a, const MDB_val* b) {
  return LmdbTraceStore::compare_index_keys({static_cast<char*>(a->mv_data), a->mv_size},
                                            {static_cast<char*>(b->mv_data), b->mv_size});
}

// Writes the 100,000 entries in one transaction, as the store would have laid them out.
void preload(const std::filesystem::path& file) {
  LmdbTraceStore::open(file).value();  // creates the tables
  MDB_env* env = nullptr;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, 2);
  mdb_env_set_mapsize(env, size_t{2} << 30);
  mdb_env_open(env, file.c_str(), MDB_NOSUBDIR, 0600);
  MDB_txn* txn = nullptr;
  mdb_txn_begin(env, nullptr, 0, &txn);
  MDB_dbi records, index;
  mdb_dbi_open(txn, "history_records", 0, &records);
  mdb_dbi_open(txn, "history_time_index", 0, &index);
  mdb_set_compare(txn, index, compare);
  for (uint64_t i = 0; i < kEntries; ++i) {
    HistoryEntry e = make_entry(i);
    std::string json = entry_to_json(e).value();
    std::string key = LmdbTraceStore::index_key(e.inserted_at_unix_ms, e.trace.trace_id);
    MDB_val rk{e.trace.trace_id.size(), e.trace.trace_id.data()}, rv{json.size(), json.data()};
    MDB_val ik{key.size(), key.data()}, iv{0, nullptr};
    mdb_put(txn, records, &rk, &rv, 0);
    mdb_put(txn, index, &ik, &iv, 0);
  }
  mdb_txn_commit(txn);
  mdb_env_close(env);
}

// One preloaded store per location, kept for the whole run and removed at exit.
struct BenchStore {
  std::filesystem::path dir;
  std::unique_ptr<LmdbTraceStore> store;
  ~BenchStore() {
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

LmdbTraceStore& store_in(const std::filesystem::path& root) {
  static std::map<std::string, BenchStore> stores;
  auto& s = stores[root.string()];
  if (!s.store) {
    std::string tmpl = (root / "dravo-history-bench-XXXXXX").string();
    s.dir = mkdtemp(tmpl.data());
    preload(s.dir / "history.redb");
    s.store = LmdbTraceStore::open(s.dir / "history.redb").value();
  }
  return *s.store;
}

std::filesystem::path location(const benchmark::State& state) { return state.range(0) == 0 ? "/tmp" : "/dev/shm"; }

template <typename Op>
void timed(benchmark::State& state, Op&& op) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    op();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_Insert(benchmark::State& state) {
  LmdbTraceStore& store = store_in(location(state));
  uint64_t next = kEntries;
  timed(state, [&] {
    HistoryEntry e = make_entry(next++);
    e.inserted_at_unix_ms = store.next_inserted_at_unix_ms().value();
    e.raw_text = "raw";
    e.cleaned_text = "Cleaned.";
    if (!store.insert(std::move(e))) std::abort();
  });
}

void BM_Recent50(benchmark::State& state) {
  LmdbTraceStore& store = store_in(location(state));
  timed(state, [&] {
    auto r = store.recent(50);
    if (!r || r->size() != 50) std::abort();
    benchmark::DoNotOptimize(r);
  });
}

// One stored entry (its texts kept) decoded from its bytes: most of recent(50)'s time.
void BM_EntryDecode(benchmark::State& state) {
  HistoryEntry entry = make_entry(kEntries - 1);
  const std::string json = entry_to_json(entry).value();
  for (auto _ : state) {
    HistoryEntry e;
    if (!entry_from_json_into(json, e)) std::abort();
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

}  // namespace

BENCHMARK(BM_EntryDecode);
BENCHMARK(BM_Insert)->ArgName("tmpfs")->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recent50)->ArgName("tmpfs")->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMillisecond);
