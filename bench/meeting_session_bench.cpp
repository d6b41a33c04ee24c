// From the stop to the seal: the store writer, holding a pending batch, is let go by
// its feeds, writes what it holds and reports; then the meeting row is sealed on a
// real store. The application waits 1.5 s for the seal before the computer sleeps.
// Target: under 100 ms at the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/base/ulid.h"
#include "core/meeting/session/session_seal.h"
#include "core/meeting/session/store_writer.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting_records/timeline.h"

namespace {

using namespace dravo;
using namespace dravo::meeting;

Utterance said(const std::string& id, uint64_t seq) {
  Utterance u;
  u.id = {id, seq};
  u.track = seq % 2 ? SpoolTrack::System : SpoolTrack::Microphone;
  u.attribution = Attribution::provisional(u.track);
  u.text = u.raw_text = "we will ship the spring release after the review " + std::to_string(seq);
  u.samples = {seq * 16'000, seq * 16'000 + 12'000};
  u.host_ms = {1'700'000'000'000 + seq * 1'000, 1'700'000'000'000 + seq * 1'000 + 750};
  u.slots = slots_of(u.samples);
  return u;
}

void BM_StopToSeal(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-session-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    std::shared_ptr<MeetingStore> store = LmdbMeetingStore::open(dir).value();
    uint64_t n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      std::string id = Ulid::from_parts(1'700'000'000'000ull + n++, 3, 4).value().to_string();
      MeetingRecord row;
      row.id = id;
      row.started_at_unix_ms = 1'700'000'000'000;
      (void)store->insert_meeting(row);
      auto bus = std::make_shared<SessionBus>();
      auto [in_tx, in_rx] = rt::channel<FeedOutput>(kFeedOutputQueue);
      auto [r_tx, r_rx] = rt::unbounded_channel<StoreWriterReport>();
      StoreWriterSetup s;
      s.meeting_id = id;
      s.store = utterance_rows_of(store);
      s.input = std::move(in_rx);
      s.report = std::move(r_tx);
      s.flush_interval = std::chrono::hours(1);
      s.bus = bus;
      auto writer = spawn_store_writer(std::move(s)).value();
      for (uint64_t seq = 0; seq < kUtteranceBatch - 1; ++seq)
        (void)in_tx.send_blocking({FeedOutput::Kind::Utterance, std::make_shared<Utterance>(said(id, seq))});
      state.ResumeTiming();

      { auto gone = std::move(in_tx); }
      auto report = r_rx.recv_blocking();
      (void)writer.join();
      auto sealed = seal_row(*store, id, {}, 600'000, 1'700'000'600'000, sealed_state(std::nullopt));
      benchmark::DoNotOptimize(report);
      benchmark::DoNotOptimize(sealed);
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StopToSeal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
