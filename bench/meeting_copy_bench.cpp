// What keeping each meeting's rows in its folder costs, over real LMDB files: one batch
// of 64 lines written into a meeting that already holds `lines` lines (the store's
// write and the folder copy after it; a batch is written about once a second while a
// meeting records), and the rebuild of 50 meetings of 1,000 lines each when the store
// file is lost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace {

namespace dm = dravo::meeting;
namespace fs = std::filesystem;

std::string meeting_id(uint64_t i) {
  return dravo::Ulid::from_parts(1'700'000'000'000ull + i * 60'000, 7, i).value().to_string();
}

std::vector<dm::Utterance> batch_of(const std::string& id, uint64_t first, uint64_t n) {
  std::vector<dm::Utterance> out;
  for (uint64_t seq = first; seq < first + n; ++seq) {
    dm::Utterance u;
    u.id = {id, seq};
    u.track = seq % 2 ? dm::SpoolTrack::Microphone : dm::SpoolTrack::System;
    u.samples = {seq * 32'000, seq * 32'000 + 24'000};
    u.text = "a line of about the length people speak in a meeting, number " + std::to_string(seq);
    u.raw_text = u.text;
    out.push_back(std::move(u));
  }
  return out;
}

struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "dravo-copy-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

void add_meeting(dm::MeetingStore& store, const std::string& id, uint64_t lines) {
  dm::MeetingRecord r;
  r.id = id;
  r.started_at_unix_ms = dravo::Ulid::parse(id)->timestamp_ms();
  r.state = dm::MeetingState::complete();
  (void)store.insert_meeting(r);
  for (uint64_t first = 1; first <= lines; first += 500) (void)store.write_utterance_batch(batch_of(id, first, 500));
}

void BM_BatchWithFolderCopy(benchmark::State& state) {
  const uint64_t lines = static_cast<uint64_t>(state.range(0));
  Folder folder;
  auto store = dm::LmdbMeetingStore::open(folder.path).value();
  const std::string id = meeting_id(1);
  add_meeting(*store, id, lines);
  // The same 64 rows rewritten each time, so the meeting keeps its size.
  const auto batch = batch_of(id, lines + 1, 64);
  for (auto _ : state)
    if (!store->write_utterance_batch(batch)) state.SkipWithError("the batch was not stored");
}
BENCHMARK(BM_BatchWithFolderCopy)
    ->Arg(1'000)
    ->Arg(6'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_RebuildFromFolders(benchmark::State& state) {
  Folder folder;
  {
    auto store = dm::LmdbMeetingStore::open(folder.path).value();
    for (uint64_t i = 1; i <= 50; ++i) add_meeting(*store, meeting_id(i), 1'000);
  }
  for (auto _ : state) {
    fs::remove(folder.path / dm::kMeetingStoreFile);
    auto store = dm::LmdbMeetingStore::open(folder.path);
    if (!store || (*store)->list_meetings()->size() != 50) state.SkipWithError("not every meeting came back");
  }
}
BENCHMARK(BM_RebuildFromFolders)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
