// The two views of past meetings over real LMDB files: the meeting list
// (`rows_from_store`) over 500 meetings of 1,000 lines each, target under 250 ms; and
// one meeting's detail (`detail_from_store`) of 6,000 lines, target under 100 ms.
// Every meeting has notes, action items, speaker rows and a few gaps, as a finished
// meeting does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/meeting/detail.h"
#include "app/meeting/rows.h"
#include "bench/finished_meeting.h"
#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace {

namespace dm = dravo::meeting;
using dravo::app::meeting::detail_from_store;
using dravo::app::meeting::rows_from_store;

// Fills two stores once, in one temporary directory, and times one kind of read on each. Both
// benchmarks reach them through a function-local static, so the first call does the whole fill
// before a timed loop starts, and later repetitions read the same files. The loops compare the
// size of each result with the constants used for the fill, so a failed or short read marks the
// run as an error and can't pass for a fast one.
constexpr uint64_t kListMeetings = 500;
constexpr uint64_t kListLines = 1000;
constexpr uint64_t kDetailLines = 6000;

// The same index gives the same id on every run. The time part moves one minute per index, the
// step the list's start times also take.
std::string meeting_id(uint64_t i) {
  return dravo::Ulid::from_parts(1'700'000'000'000ull + i * 60'000, 7, i).value().to_string();
}

// One finished meeting of `lines` lines spoken by four far-side speakers and the user.
void add_meeting(dm::MeetingStore& store, const std::string& id, uint64_t start, uint64_t lines) {
  dm::MeetingRecord r;
  r.id = id;
  r.started_at_unix_ms = start;
  // Two seconds per line: 1,000 lines make a meeting of 2,000,000 ms, about 33 minutes, and 6,000
  // lines one of 3 hours 20 minutes.
  r.ended_at_unix_ms = start + lines * 2000;
  r.duration_ms = lines * 2000;
  r.state = dm::MeetingState::complete();
  r.notes = dm::NotesState::Written;
  r.title = "Weekly planning";
  r.filing.project = "Roadmap";
  r.tracks = {{dm::SpoolTrack::Microphone, dm::AudioFileFormat::Flac, "mic.flac", 0, 0, ""},
              {dm::SpoolTrack::System, dm::AudioFileFormat::Flac, "system.flac", 0, 0, ""}};
  (void)store.insert_meeting(r);
  dravo::bench::add_meeting_parts(store, id, start, lines);
}

class Stores {
 public:
  Stores() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-rows-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    dm::LmdbMeetingStore::Options big;
    // LMDB can't grow a database past its map, and the list store alone takes 500,000 lines, so
    // both stores start with 1 GiB.
    big.initial_map_bytes = size_t{1} << 30;
    list_ = dm::LmdbMeetingStore::open(dir_ / "list", big).value();
    for (uint64_t i = 0; i < kListMeetings; ++i)
      add_meeting(*list_, meeting_id(i), 1'700'000'000'000ull + i * 60'000, kListLines);
    detail_ = dm::LmdbMeetingStore::open(dir_ / "detail", big).value();
    detail_id_ = meeting_id(9999);
    add_meeting(*detail_, detail_id_, 1'700'000'000'000ull, kDetailLines);
  }
  ~Stores() {
    // The stores go first, so that their files are no longer in use when the directory is removed.
    list_.reset();
    detail_.reset();
    std::filesystem::remove_all(dir_);
  }
  dm::MeetingStore& list() { return *list_; }
  dm::MeetingStore& detail() { return *detail_; }
  const std::string& detail_id() const { return detail_id_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<dm::LmdbMeetingStore> list_;
  std::unique_ptr<dm::LmdbMeetingStore> detail_;
  std::string detail_id_;
};

Stores& stores() {
  static Stores s;
  return s;
}

void BM_RowsFromStore(benchmark::State& state) {
  dm::MeetingStore& store = stores().list();
  for (auto _ : state) {
    auto rows = rows_from_store(store);
    if (!rows || rows->size() != kListMeetings) state.SkipWithError("rows_from_store failed");
    benchmark::DoNotOptimize(rows);
  }
}
// Only the aggregates of the five repetitions are printed; the median among them is the figure to
// hold against the target.
BENCHMARK(BM_RowsFromStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DetailFromStore(benchmark::State& state) {
  dm::MeetingStore& store = stores().detail();
  for (auto _ : state) {
    auto detail = detail_from_store(store, stores().detail_id(), nullptr);
    if (!detail || detail->utterances.size() != kDetailLines) state.SkipWithError("detail_from_store failed");
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_DetailFromStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
