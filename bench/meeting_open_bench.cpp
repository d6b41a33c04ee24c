// Opening the meeting store over 1,000 finished meetings, each with its folder, beside a
// bare LMDB open of the same file and tables, in the same run (the two alternate every
// iteration). The store's open also sweeps interrupted notes and unowned folders and
// counts missing line tallies, so this measures what those cost when nothing needs doing.
// Goal: the store's open within 3x the bare open at the median.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/alternate.h"
#include "bench/written_meeting.h"
#include "core/meeting/store/meeting_store.h"

namespace {

using namespace dravo::meeting;
namespace fs = std::filesystem;
constexpr uint64_t kMeetings = 1000;
constexpr const char* kTables[] = {
    "meetings", "meeting_time_index", "utterances",    "speakers",        "action_items", "gaps", "notes",
    "traces",   "revisions",          "line_speakers", "deleted_meetings"};

// The meetings folder with its store and one folder per meeting holding its audio.
class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "dravo-open-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto store = LmdbMeetingStore::open(dir_).value();
    for (uint64_t i = 0; i < kMeetings; ++i) {
      MeetingRecord r = dravo::bench::written_meeting(i);
      (void)store->insert_meeting(r);
      fs::create_directories(dir_ / r.id);
      std::ofstream(dir_ / r.id / "mic.flac") << "fLaC";
    }
  }
  ~Folder() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The same file opened with LMDB alone, with the store's flags, and every table opened
// in one read transaction.
bool bare_open(const fs::path& file) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != 0) return false;
  mdb_env_set_maxdbs(env, 12);
  mdb_env_set_mapsize(env, size_t{64} << 20);
  bool ok = mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC, 0600) == 0;
  MDB_txn* txn = nullptr;
  ok = ok && mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0;
  for (const char* name : kTables) {
    MDB_dbi dbi = 0;
    ok = ok && mdb_dbi_open(txn, name, 0, &dbi) == 0;
  }
  if (txn) mdb_txn_abort(txn);
  mdb_env_close(env);
  return ok;
}

void BM_OpenMeetingStoreBesideBareLmdb(benchmark::State& state) {
  Folder folder;
  const fs::path file = folder.dir() / kMeetingStoreFile;
  auto p = dravo::bench::alternate(
      state, [&] { return LmdbMeetingStore::open(folder.dir()).has_value(); }, [&] { return bare_open(file); });
  if (p.failed) state.SkipWithError("an open failed");
  const double ours = dravo::bench::median(p.first_us), bare = dravo::bench::median(p.second_us);
  state.counters["store_us"] = ours;
  state.counters["bare_us"] = bare;
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_OpenMeetingStoreBesideBareLmdb)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
