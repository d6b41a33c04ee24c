// delete_meeting of one meeting in a store of other meetings of 2,000 utterances each
// (the write lock it takes blocks a live meeting's store writer). Target: under 50 ms,
// not growing with the number of other meetings (500 against 50).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/base/ulid.h"
#include "core/meeting/store/meeting_store.h"

namespace {

using namespace dravo::meeting;
constexpr uint64_t kUtterances = 2000;

std::string id_of(uint64_t i) {
  // Meetings lie one minute apart, and `i` also goes into the last part, so different numbers give
  // different ids. Number 51 gets 1'700'000'000'000 + 51 * 60'000 = 1'700'003'060'000 ms, the same
  // start time that `fill_meeting` stores in the row.
  return dravo::Ulid::from_parts(1'700'000'000'000ull + i * 60'000, 7, i).value().to_string();
}

// A meeting with its utterances, speakers, action items, notes and trace row.
bool fill_meeting(LmdbMeetingStore& store, uint64_t i) {
  MeetingRecord r;
  r.id = id_of(i);
  r.started_at_unix_ms = 1'700'000'000'000ull + i * 60'000;
  r.state = MeetingState::complete();
  if (!store.insert_meeting(r)) return false;
  std::vector<Utterance> batch;
  batch.reserve(kUtterances);
  for (uint64_t seq = 1; seq <= kUtterances; ++seq) {
    Utterance u;
    u.id = {r.id, seq};
    u.track = seq % 2 ? SpoolTrack::Microphone : SpoolTrack::System;
    u.attribution = Attribution::provisional(u.track);
    u.text = u.raw_text = "we should ship the release on friday after the review number " + std::to_string(seq);
    u.samples = {seq * 16'000, seq * 16'000 + 15'000};
    u.host_ms = {seq * 1000, seq * 1000 + 937};
    u.slots = {0, 12};
    batch.push_back(std::move(u));
  }
  if (!store.write_utterance_batch(batch)) return false;
  if (!store.insert_speakers({SpeakerAssignment::for_track(r.id, SpoolTrack::Microphone),
                              SpeakerAssignment::for_track(r.id, SpoolTrack::System)}))
    return false;
  ActionItem a;
  a.meeting_id = r.id;
  a.seq = 1;
  a.text = "ship it";
  if (!store.insert_action_items({a})) return false;
  if (!store.insert_notes(NotesRecord{r.id, "Release", "Ship friday", "Details", "v1", "m", 1, 0})) return false;
  return bool(store.set_meeting_trace(r.id, MeetingTrace{}));
}

void BM_DeleteMeeting(benchmark::State& state) {
  const uint64_t others = static_cast<uint64_t>(state.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-delete-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    // The store lives in its own block so that it is closed before the folder is removed.
    auto store = LmdbMeetingStore::open(dir).value();
    for (uint64_t i = 0; i < others; ++i)
      if (!fill_meeting(*store, i)) state.SkipWithError("filling the store failed");
    // The others use numbers 0 to `others` - 1, so with 50 of them the victim is 51 and meets no
    // existing id. Each pass can reuse it because the delete before has removed it.
    const uint64_t victim = others + 1;
    for (auto _ : state) {
      // Writing the victim's 2,000 lines and other rows is left out of the time; only the delete
      // is measured.
      state.PauseTiming();
      if (!fill_meeting(*store, victim)) state.SkipWithError("filling the meeting failed");
      state.ResumeTiming();
      if (!store->delete_meeting(id_of(victim))) state.SkipWithError("delete_meeting failed");
    }
  }
  std::filesystem::remove_all(dir);
}
// The iteration count is fixed because the library otherwise picks it from the timed part alone,
// and the untimed refill before each delete would make such a run very long. Every repetition
// fills a new store.
BENCHMARK(BM_DeleteMeeting)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
