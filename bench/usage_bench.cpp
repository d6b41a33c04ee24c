// The home page's usage summary over 100,000 delivered dictations and 1,000 meetings
// in real LMDB stores (target: under 50 ms, read on every open and focus of Home):
// reading both stores and folding, the fold alone, and each store read alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/commands/usage.h"
#include "core/meeting/store/meeting_store.h"
#include "core/pipeline_runner/lmdb_trace_store.h"
#include "core/pipeline_runner/reports/trace_fixtures.h"

namespace {

using namespace dravo;
constexpr uint64_t kRows = 100'000;
constexpr uint64_t kMeetings = 1'000;
constexpr uint64_t kStart = 1'700'000'000'000ull;
constexpr uint64_t kSpacing = 5 * 60'000;  // a dictation every five minutes

// Owns both stores and their directory. The destructor resets the stores itself because members
// are destroyed only after its body, which would be after the directory had been removed. The
// error_code form keeps a failed removal from throwing out of a destructor.
struct Stores {
  std::filesystem::path dir;
  std::unique_ptr<pipeline_runner::LmdbTraceStore> history;
  std::unique_ptr<meeting::LmdbMeetingStore> meetings;
  ~Stores() {
    history.reset();
    meetings.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Fills the stores on the first call and returns the same ones afterwards. The benchmarks call it
// before their loops, so the 100,000 inserts are not timed, whichever benchmark runs first.
Stores& stores() {
  static Stores s;
  if (!s.history) {
    // /dev/shm is held in memory, so the figures leave out the speed of a disk.
    std::string tmpl = "/dev/shm/dravo-usage-bench-XXXXXX";
    s.dir = mkdtemp(tmpl.data());
    s.history = pipeline_runner::LmdbTraceStore::open(s.dir / "history.redb").value();
    for (uint64_t i = 0; i < kRows; ++i) {
      pipeline_runner::HistoryEntry e;
      e.trace = pipeline_runner::testing::full_trace();
      // Counting from 10,000,000 keeps the number at eight digits for every row, which with the
      // 18-character prefix makes 26, a ULID's length. The ids are unique and sort in the order of
      // insertion.
      e.trace.trace_id = "01J9ZQ4V6T8M2K7B3C" + std::to_string(10'000'000 + i);
      e.trace.outcome = pipeline_runner::DictationOutcome::Pasted;
      e.inserted_at_unix_ms = kStart + i * kSpacing;
      // There is no benchmark state here to report to, and a store filled in part would give
      // misleading times, so a failed insert ends the program.
      if (!s.history->insert(std::move(e))) std::abort();
    }
    s.meetings = meeting::LmdbMeetingStore::open(s.dir / "meetings").value();
    for (uint64_t i = 0; i < kMeetings; ++i) {
      meeting::MeetingRecord m;
      m.id = "01J9ZQ4V6T8M2K7B3C" + std::to_string(20'000'000 + i);
      // Two meetings a day: meeting 3 starts 129,600,000 ms, or a day and a half, after kStart.
      m.started_at_unix_ms = kStart + i * 86'400'000 / 2;
      m.duration_ms = 1'800'000 + i;
      m.state = meeting::MeetingState::complete();
      if (!s.meetings->insert_meeting(std::move(m))) std::abort();
    }
  }
  return s;
}

// A fixed clock, one spacing after the last dictation, at 1,730,000,000,000. With the real time
// the rows' distance from now would change from run to run.
uint64_t now_ms() { return kStart + kRows * kSpacing; }

void BM_UsageSummaryFromStores(benchmark::State& state) {
  Stores& s = stores();
  for (auto _ : state) {
    auto rows = commands::usage::dictation_rows(*s.history).value();
    auto meetings = s.meetings->list_meetings().value();
    auto summary = commands::usage::summarise(rows.rows, meetings, rows.first_inserted_at_unix_ms, now_ms(), 60, 7);
    benchmark::DoNotOptimize(commands::usage::summary_json(summary));
  }
}

// Both stores are read before the loop, so only summarise is timed; unlike the benchmark above,
// this one leaves out writing the JSON as well.
void BM_UsageFoldOnly(benchmark::State& state) {
  Stores& s = stores();
  const auto rows = commands::usage::dictation_rows(*s.history).value();
  const auto meetings = s.meetings->list_meetings().value();
  for (auto _ : state) {
    auto summary = commands::usage::summarise(rows.rows, meetings, rows.first_inserted_at_unix_ms, now_ms(), 60, 7);
    benchmark::DoNotOptimize(summary);
  }
}

// The two store reads apart, to show where the time goes.
void BM_DeliveredRowsOnly(benchmark::State& state) {
  Stores& s = stores();
  for (auto _ : state) benchmark::DoNotOptimize(commands::usage::dictation_rows(*s.history).value());
}

void BM_MeetingListOnly(benchmark::State& state) {
  Stores& s = stores();
  for (auto _ : state) benchmark::DoNotOptimize(s.meetings->list_meetings().value());
}

}  // namespace

BENCHMARK(BM_UsageSummaryFromStores)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsageFoldOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliveredRowsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingListOnly)->Unit(benchmark::kMillisecond);
