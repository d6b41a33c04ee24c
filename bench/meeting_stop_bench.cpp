// A whole meeting session's stop, from the stop command to the sealed row: both tracks
// on in-memory captures, the scripted streaming model, a real store whose writer
// answers at once. The application waits 1.5 s for the seal before the computer sleeps.
// Target: under 100 ms at the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "core/asr/lifecycle.h"
#include "core/base/ulid.h"
#include "core/capture/channel.h"
#include "core/meeting/session/session.h"
#include "core/meeting/tracks/asr_fakes.h"
#include "core/normalize/stage.h"

namespace {

using namespace dravo;
using namespace dravo::meeting;
using namespace std::chrono_literals;

struct Capture {
  std::mutex mu;
  std::optional<capture::Sender<capture::StampedChunk>> tx;
};

class Control : public capture::TrackControl {
 public:
  explicit Control(std::shared_ptr<Capture> c) : c_(std::move(c)) {}
  // Dropping the only sender closes the channel, which is how the reading side learns that no more
  // audio will come. A second call finds the optional empty and changes nothing.
  void request_stop() override {
    std::lock_guard lock(c_->mu);
    c_->tx.reset();
  }
  // No device or thread stands behind this control, so there is nothing to wait for: the time
  // limit is ignored and an empty report comes back at once.
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override {
    return capture::TrackReport{};
  }

 private:
  std::shared_ptr<Capture> c_;
};

// Each capture delivers three grains of audio as it opens.
class Opener : public TrackOpener {
 public:
  capture::CaptureResult<std::unique_ptr<capture::TrackControl>> open(TrackRequest,
                                                                      capture::Sender<capture::StampedChunk> chunks,
                                                                      TrackSignal,
                                                                      capture::CaptureFailureWatch) override {
    auto c = std::make_shared<Capture>();
    // At 16 samples per ms, 8,960 samples last 560 ms. The stamps leave no gap: chunk 2 starts at
    // sample 17,920 and at 1,120 ms, and the three together hold 1.68 s.
    for (uint64_t i = 0; i < 3; ++i)
      chunks.send(capture::StampedChunk{std::vector<float>(8960, 0.1f), i * 8960, i * 560, false});
    // Keeping the sender holds the channel open after the last chunk. If it were dropped here, the
    // audio would end before the stop that is to be timed.
    c->tx = std::move(chunks);
    return std::unique_ptr<capture::TrackControl>(std::make_unique<Control>(c));
  }
  std::optional<capture::ResolvedInput> resolved_input() const override { return std::nullopt; }
  std::optional<capture::ResolvedInput> resolved_output() const override { return std::nullopt; }
};

class Source : public MeetingModelSource {
 public:
  std::string model_id() const override { return "fixture"; }
  // Each call builds a new scripted model in memory, so no model file is read and loading can't
  // fail.
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override {
    testing::StreamScript script;
    script.texts[0] = {"we will ship the spring release after the review", std::nullopt};
    return std::shared_ptr<asr::SharedStreamingModel>(std::make_shared<testing::ScriptedModel>(script));
  }
};

void BM_SessionStopToSeal(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-stop-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  {
    std::shared_ptr<MeetingStore> store = LmdbMeetingStore::open(dir).value();
    // The loader answers ModelNotFound for every id, so no engine ever comes out of this
    // lifecycle; the scripted model is the only recognizer with text to give.
    auto lifecycle = std::make_shared<asr::AsrLifecycle>(
        [](const std::string& id) -> Result<std::unique_ptr<asr::AsrEngine>, asr::AsrError> {
          return Err(asr::AsrError(asr::AsrError::Kind::ModelNotFound, id));
        },
        std::nullopt);
    auto normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
    uint64_t n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      MeetingConfig c;
      // All iterations write to the same store, so each needs an id of its own: the counter moves
      // the time part on by 1 ms per session.
      c.meeting_id = Ulid::from_parts(1'700'000'000'000ull + n++, 3, 4).value().to_string();
      c.normalize = normalize;
      c.store = store;
      c.model = std::make_shared<Source>();
      c.asr_lifecycle = lifecycle;
      c.opener = std::make_shared<Opener>();
      // This factory can only fail, so the session runs without a VAD engine.
      c.vad = [] { return Result<std::unique_ptr<asr::VadEngine>, std::string>(Err(std::string("none"))); };
      c.orphans = OrphanGauge::create();
      c.clock = std::make_shared<SystemClock>();
      // Reads the clock assigned just above, so the two lines must stay in this order.
      c.started_at_unix_ms = c.clock->host_ms();
      c.timings.tick = 5ms;
      auto session = MeetingSession::start(std::move(c)).value();
      auto handle = session.handle();
      auto events = handle.subscribe();
      // Recording: wait until both tracks' utterances have passed the store writer.
      int heard = 0;
      // Other kinds of event and empty receives are passed over; the second Partial ends the wait.
      while (heard < 2)
        if (auto e = events.recv_blocking(); e && std::holds_alternative<SessionEvent::Partial>(e->event)) ++heard;
      state.ResumeTiming();
      handle.stop();
      // The wait returns when the row is sealed; the 10 s are only a limit, after which the run is
      // marked as failed.
      if (!handle.wait_sealed(10s)) state.SkipWithError("the row was never sealed");
      // The measure ends at the sealed row, so the rest of the session's shutdown is kept out of
      // it.
      state.PauseTiming();
      (void)session.stop();
      state.ResumeTiming();
    }
  }
  std::filesystem::remove_all(dir);
}
// The count is fixed because the library would otherwise choose it from the measured time, which
// leaves out the paused and much longer setup.
BENCHMARK(BM_SessionStopToSeal)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
