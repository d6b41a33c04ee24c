// list_meetings over 1,000 meetings, as every page of the meeting list reads it.
// Target: under 30 ms at the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "bench/written_meeting.h"
#include "core/meeting/store/meeting_store.h"

namespace {

using namespace dravo::meeting;
// Fills a new store with meetings of two tracks each, then lists them all again and again on the
// open store. Store and directory belong to the benchmark function, so the fill is repeated,
// untimed, each time the library runs it. A listing that fails or has the wrong length is reported
// as an error.
constexpr size_t kMeetings = 1000;

MeetingRecord make_row(uint64_t i) {
  MeetingRecord r = dravo::bench::written_meeting(i);
  for (SpoolTrack t : {SpoolTrack::Microphone, SpoolTrack::System})
    r.tracks.push_back({t, AudioFileFormat::Flac, t == SpoolTrack::Microphone ? "mic.flac" : "system.flac", 28'800'000,
                        20'000'000, std::string(64, 'a')});
  return r;
}

void BM_ListMeetings(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-meeting-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    auto store = LmdbMeetingStore::open(dir).value();
    for (uint64_t i = 0; i < kMeetings; ++i) (void)store->insert_meeting(make_row(i));
    auto store_ptr = std::move(store);
    for (auto _ : state) {
      auto list = store_ptr->list_meetings();
      if (!list || list->size() != kMeetings) state.SkipWithError("list_meetings failed");
      benchmark::DoNotOptimize(list);
    }
  }
  // The inner block has ended by now and closed the store, so its files are removed only after
  // their last use.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ListMeetings)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
