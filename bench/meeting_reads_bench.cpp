// The meeting store's reads beside a bare LMDB walk of the same tables, in the same run
// (the two sides alternate every iteration, which goes first swaps): the list of 1,000
// meetings (`list_meetings`), the meeting list view over them (`rows_from_store`: each
// meeting's row, line tally, speaker rows, notes and action items), and the detail of one
// meeting of 6,000 lines (`detail_from_store`). The bare side reads each value the store
// decodes, in the same transactions, and touches every cache line of it; it decodes
// nothing. Goal: each read within 3x its bare walk at the median.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/meeting/detail.h"
#include "app/meeting/rows.h"
#include "bench/alternate.h"
#include "bench/finished_meeting.h"
#include "bench/written_meeting.h"
#include "core/base/lmdb/keys.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace {

namespace dm = dravo::meeting;
namespace fs = std::filesystem;
constexpr uint64_t kMeetings = 1000;
constexpr uint64_t kListLines = 40;
constexpr uint64_t kDetailLines = 6000;

// One finished meeting of `lines` lines with its two tracks (finished_meeting.h).
void add_meeting(dm::MeetingStore& store, uint64_t i, uint64_t lines) {
  dm::MeetingRecord r = dravo::bench::written_meeting(i);
  const std::string& id = r.id;
  const uint64_t start = r.started_at_unix_ms;
  for (dm::SpoolTrack t : {dm::SpoolTrack::Microphone, dm::SpoolTrack::System})
    r.tracks.push_back({t, dm::AudioFileFormat::Flac, t == dm::SpoolTrack::Microphone ? "mic.flac" : "system.flac",
                        28'800'000, 20'000'000, std::string(64, 'a')});
  (void)store.insert_meeting(r);
  dravo::bench::add_meeting_parts(store, id, start, lines);
}

// A copy of a store file opened with LMDB alone, with the store's flags.
class BareFile {
 public:
  explicit BareFile(const fs::path& file) {
    mdb_env_create(&env_);
    mdb_env_set_maxdbs(env_, 16);
    mdb_env_set_mapsize(env_, size_t{1} << 30);
    if (mdb_env_open(env_, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC | MDB_RDONLY, 0600) != 0)
      std::abort();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
    for (const char* name : {"meetings", "meeting_time_index", "utterances", "speakers", "action_items", "gaps",
                             "notes", "traces", "revisions", "line_speakers"}) {
      MDB_dbi dbi = 0;
      if (mdb_dbi_open(txn, name, 0, &dbi) != 0) std::abort();
      dbis_.push_back(dbi);
    }
    mdb_txn_commit(txn);
  }
  ~BareFile() { mdb_env_close(env_); }
  BareFile(const BareFile&) = delete;
  BareFile& operator=(const BareFile&) = delete;

  enum Table { Meetings, Index, Utterances, Speakers, ActionItems, Gaps, Notes, Traces, Revisions, LineSpeakers };

  // One read transaction; `body(txn)` answers the bytes it saw.
  template <typename Body>
  size_t read(Body&& body) {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != 0) std::abort();
    const size_t seen = body(txn);
    mdb_txn_abort(txn);
    return seen;
  }
  // The value under `key`, every cache line of it touched.
  size_t get(MDB_txn* txn, Table t, std::string_view key) {
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{};
    return mdb_get(txn, dbis_[t], &k, &v) == 0 ? touch(v) : 0;
  }
  // Every value of meeting `id` in a (meeting id, ...) table.
  size_t range(MDB_txn* txn, Table t, std::string_view id) {
    const std::string begin = dravo::lmdb::text_prefix_begin(id), end = dravo::lmdb::text_prefix_end(id);
    MDB_cursor* cur = nullptr;
    mdb_cursor_open(txn, dbis_[t], &cur);
    MDB_val k{begin.size(), const_cast<char*>(begin.data())}, v{};
    size_t seen = 0;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
         rc == 0 && std::string_view(static_cast<char*>(k.mv_data), k.mv_size) < std::string_view(end);
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
      seen += touch(v);
    mdb_cursor_close(cur);
    return seen;
  }
  // The meeting ids of the time index, newest first (a key is the start, then the id and
  // its two-byte terminator; an id holds no zero byte).
  std::vector<std::string_view> newest_first(MDB_txn* txn) {
    std::vector<std::string_view> ids;
    MDB_cursor* cur = nullptr;
    mdb_cursor_open(txn, dbis_[Index], &cur);
    MDB_val k{}, v{};
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_LAST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_PREV))
      ids.emplace_back(static_cast<char*>(k.mv_data) + 8, k.mv_size - 10);
    mdb_cursor_close(cur);
    return ids;
  }

 private:
  static size_t touch(const MDB_val& v) {
    const auto* p = static_cast<const unsigned char*>(v.mv_data);
    size_t sum = v.mv_size;
    for (size_t i = 0; i < v.mv_size; i += 64) sum += p[i];
    return sum;
  }
  MDB_env* env_ = nullptr;
  std::vector<MDB_dbi> dbis_;
};

// A store of `count` meetings of `lines` lines each, and a copy of its file for the bare
// side: both read the same tree.
class Place {
 public:
  Place(uint64_t first, uint64_t count, uint64_t lines) {
    std::string tmpl = (fs::temp_directory_path() / "dravo-reads-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    dm::LmdbMeetingStore::Options big;
    big.initial_map_bytes = size_t{1} << 30;
    {
      auto store = dm::LmdbMeetingStore::open(dir_ / "store", big).value();
      for (uint64_t i = first; i < first + count; ++i) add_meeting(*store, i, lines);
    }
    fs::copy_file(dir_ / "store" / dm::kMeetingStoreFile, dir_ / "bare.redb");
    store_ = dm::LmdbMeetingStore::open(dir_ / "store", big).value();
    bare_ = std::make_unique<BareFile>(dir_ / "bare.redb");
  }
  ~Place() {
    store_.reset();
    bare_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  dm::MeetingStore& store() { return *store_; }
  BareFile& bare() { return *bare_; }

 private:
  fs::path dir_;
  std::unique_ptr<dm::LmdbMeetingStore> store_;
  std::unique_ptr<BareFile> bare_;
};

Place& list_place() {
  static Place p(0, kMeetings, kListLines);
  return p;
}
Place& detail_place() {
  static Place p(9999, 1, kDetailLines);
  return p;
}

void report(benchmark::State& state, const dravo::bench::Paired& p) {
  if (p.failed) state.SkipWithError("a read failed");
  const double ours = dravo::bench::median(p.first_us), bare = dravo::bench::median(p.second_us);
  state.counters["store_us"] = ours;
  state.counters["bare_us"] = bare;
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void BM_ListMeetingsBesideBareWalk(benchmark::State& state) {
  Place& at = list_place();
  using B = BareFile;
  report(state, dravo::bench::alternate(
                    state,
                    [&] {
                      auto list = at.store().list_meetings();
                      benchmark::DoNotOptimize(list);
                      return list && list->size() == kMeetings;
                    },
                    [&] {
                      const size_t seen = at.bare().read([&](MDB_txn* txn) {
                        size_t n = 0;
                        for (std::string_view id : at.bare().newest_first(txn))
                          n += at.bare().get(txn, B::Meetings, id);
                        return n;
                      });
                      benchmark::DoNotOptimize(seen);
                      return seen > 0;
                    }));
}
BENCHMARK(BM_ListMeetingsBesideBareWalk)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_MeetingRowsBesideBareWalk(benchmark::State& state) {
  Place& at = list_place();
  using B = BareFile;
  report(state, dravo::bench::alternate(
                    state,
                    [&] {
                      auto rows = dravo::app::meeting::rows_from_store(at.store());
                      benchmark::DoNotOptimize(rows);
                      return rows && rows->size() == kMeetings;
                    },
                    [&] {
                      const size_t seen = at.bare().read([&](MDB_txn* txn) {
                        B& b = at.bare();
                        size_t n = 0;
                        for (std::string_view id : b.newest_first(txn)) {
                          n += b.get(txn, B::Meetings, id) + b.get(txn, B::LineSpeakers, id);
                          n += b.range(txn, B::Speakers, id) + b.get(txn, B::Notes, id);
                          n += b.range(txn, B::ActionItems, id);
                        }
                        return n;
                      });
                      benchmark::DoNotOptimize(seen);
                      return seen > 0;
                    }));
}
BENCHMARK(BM_MeetingRowsBesideBareWalk)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_DetailBesideBareWalk(benchmark::State& state) {
  Place& at = detail_place();
  using B = BareFile;
  const std::string id = dravo::bench::written_meeting(9999).id;
  report(state, dravo::bench::alternate(
                    state,
                    [&] {
                      auto detail = dravo::app::meeting::detail_from_store(at.store(), id, nullptr);
                      benchmark::DoNotOptimize(detail);
                      return detail && detail->utterances.size() == kDetailLines;
                    },
                    [&] {
                      // One transaction per read, as the store's operations take them.
                      B& b = at.bare();
                      size_t n = b.read([&](MDB_txn* t) { return b.get(t, B::Meetings, id); });
                      n += b.read([&](MDB_txn* t) { return b.range(t, B::Utterances, id); });
                      n += b.read([&](MDB_txn* t) { return b.range(t, B::Gaps, id); });
                      n += b.read([&](MDB_txn* t) { return b.range(t, B::Revisions, id); });
                      n += b.read([&](MDB_txn* t) { return b.get(t, B::Notes, id); });
                      n += b.read([&](MDB_txn* t) { return b.range(t, B::ActionItems, id); });
                      n += b.read([&](MDB_txn* t) { return b.range(t, B::Speakers, id); });
                      n += b.read([&](MDB_txn* t) { return b.get(t, B::Traces, id); });
                      benchmark::DoNotOptimize(n);
                      return n > 0;
                    }));
}
BENCHMARK(BM_DetailBesideBareWalk)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
