// A meeting track's own costs.
// - Fan-out of one 10 ms block to three consumers and the recognition feed: median under 20 µs.
// - Spool writer, 10 minutes in 160-sample chunks (no periodic sync falls inside): at
//   least 500 times real time ("realtime" counter).
// - The recognition feed over the fixture stream with the gate off: at most 1.1 times the
//   bare feed_chunk calls on the same grains (compare BM_FeedLoop with BM_BareFeedChunk;
//   set DRAVO_ASR_FIXTURES to <build>/asr/fixtures).
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "bench/bench_noise.h"

#include "asr/nemotron_stream.h"
#include "core/meeting/spool/spool_writer.h"
#include "core/meeting/tracks/asr_feed.h"
#include "core/meeting/tracks/fan.h"
#include "core/normalize/stage.h"

namespace dravo::meeting {
namespace {

using Clock = std::chrono::steady_clock;
// Measures three stages of a track apart from each other, all on generated noise. The fan and the
// recognition feed get an input queue that is filled and closed beforehand, so they run on the
// calling thread to the end of their input and return. The spool writer instead runs beside a
// producer that sends to it through a queue. The last two benchmarks put noise of the same length
// through the same fixture model, with and without the feed around it, so their difference is the
// feed's own cost.
const std::string kId = "01J9Z8Q6M4W2C3B5D7F9G1H3K5";

using bench::noise;

std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-tracks-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// The capture counts as already over: finish answers at once, so no waiting for a device enters
// the measured time.
class EndedControl : public capture::TrackControl {
 public:
  void request_stop() override {}
  capture::CaptureResult<capture::TrackReport> finish(std::chrono::nanoseconds) override {
    return capture::TrackReport{};
  }
};

// Both times stand still, so the fan sees the same session time in every run.
class FixedClock : public SessionClock {
 public:
  uint64_t host_ms() const override { return 1700000000000; }
  uint64_t mono_ms() const override { return 1000; }
};

void BM_FanOutBlock(benchmark::State& state) {
  constexpr size_t kBlocks = 1000;
  const auto samples = noise(160);
  auto clock = std::make_shared<FixedClock>();
  for (auto _ : state) {
    TrackFan fan;
    fan.track = SpoolTrack::System;
    auto [ctx, crx] = capture::make_channel<capture::StampedChunk>(kCaptureQueue);
    // Blocks follow each other without a gap: 160 samples are 10 ms, so block 3 starts at sample
    // 480 and at 30 ms.
    for (size_t i = 0; i < kBlocks; ++i) ctx.send({samples, i * 160, i * 10, false});
    { auto closed = std::move(ctx); }
    fan.opening.chunks = std::move(crx);
    fan.opening.control = std::make_unique<EndedControl>();
    auto [ntx, nrx] = rt::channel<SessionNote>(kSessionInbox);
    fan.notes = std::move(ntx);
    auto [mtx, mrx] = rt::channel<PauseMark>(kMarkQueue);
    fan.marks = std::move(mrx);
    auto [atx, arx] = rt::channel<FeedInput>(kAsrQueue);
    fan.asr = std::move(atx);
    // Nothing reads the output queues while the fan runs. Their receivers stay in scope until the
    // iteration ends, because a channel without its receiver would no longer take blocks and the
    // fan would be timed on a different path.
    auto [stx, srx] = rt::channel<SpoolInput>(kSpoolQueue);
    auto [btx, brx] = rt::channel<StampedChunk>(kBoundaryQueue);
    auto [ktx, krx] = rt::channel<StampedChunk>(kSpeakerQueue);
    FanConsumer spool, boundary, speaker;
    spool.sink = spool_sink(std::move(stx));
    boundary.sink = block_sink(std::move(btx));
    speaker.sink = block_sink(std::move(ktx));
    fan.consumers.push_back(std::move(spool));
    fan.consumers.push_back(std::move(boundary));
    fan.consumers.push_back(std::move(speaker));
    fan.clock = clock;
    // Set before the fan starts, so that it meets the end of its chunks with a stop already under
    // way.
    fan.flags.stopping->store(true);
    fan.reference = std::make_unique<PassThroughReference>();
    auto [rtx, rrx] = rt::unbounded_channel<FanReport>();
    // The clock starts after all channels and consumers are built and the input is closed, so only
    // the fan's run is timed.
    auto t0 = Clock::now();
    run_track_fan(std::move(fan), rtx);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The whole run is divided by its blocks: 5 ms for 1,000 blocks is reported as 5 µs.
    state.SetIterationTime(seconds / kBlocks);
    // try_recv doesn't wait, so the report must be there once the run has returned. A missing
    // report or a dropped recognition block fails the run, since dropping work would make the time
    // look better than it is.
    if (auto r = rrx.try_recv(); !r || r->asr_dropped != 0) state.SkipWithError("a consumer dropped blocks");
  }
}
// Each iteration fans out 1,000 blocks and reports the time of one.
BENCHMARK(BM_FanOutBlock)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SpoolWriterTenMinutes(benchmark::State& state) {
  // 600 s at 100 chunks a second are 60,000 chunks, or 9,600,000 samples; the report is checked
  // against that total.
  constexpr uint64_t kChunks = 600 * 100;  // 10 ms each
  const auto samples = noise(160);
  double seconds = 0;
  for (auto _ : state) {
    auto dir = temp_dir();
    auto spool = Spool::open(dir, kId);
    auto [tx, rx] = rt::channel<SpoolInput>(kSpoolQueue);
    auto t0 = Clock::now();
    auto writer = SpoolWriter::spawn(*spool, SpoolTrack::Microphone, std::move(rx));
    // send_blocking waits when the queue is full, so the loop is held to the writer's pace and no
    // chunk is lost to a full queue.
    for (uint64_t i = 0; i < kChunks; ++i)
      (void)tx.send_blocking(SpoolInput(StampedChunk{samples, i * 160, 1700000000000 + i * 10, false}));
    { auto closed = std::move(tx); }
    // The sender is closed first, since the writer can finish only once its input has ended. The
    // clock is read after this call, so the time includes what was still queued.
    auto report = SpoolWriter::finish(std::move(*writer), std::chrono::seconds(60));
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!report || report->samples != kChunks * 160) state.SkipWithError("the writer did not write everything");
    std::filesystem::remove_all(dir);
  }
  // Each iteration writes 600 s of audio: three iterations in 1.8 s give 1,000 times real time.
  // `seconds` leaves out making and removing the directory.
  state.counters["realtime"] = 600.0 * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_SpoolWriterTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// On null the error has already been set on the state, so callers just return.
std::shared_ptr<asr::SharedStreamingModel> fixture_model(benchmark::State& state) {
  const char* root = std::getenv("DRAVO_ASR_FIXTURES");
  if (!root) {
    state.SkipWithError("set DRAVO_ASR_FIXTURES to <build>/asr/fixtures");
    return nullptr;
  }
  auto model = asr::NemotronSession::load(std::filesystem::path(root) / "nemotron" / "model", "fixture");
  if (!model) {
    state.SkipWithError(model.error().to_string().c_str());
    return nullptr;
  }
  return std::move(*model);
}

constexpr size_t kFeedGrains = 16;  // 8.96 s

void BM_FeedLoop(benchmark::State& state) {
  auto model = fixture_model(state);
  if (!model) return;
  const auto audio = noise(kFeedGrains * kSlotSamples);
  auto normalize = std::make_shared<normalize::NormalizeStage>(normalize::NormalizeStage::from_settings({}, {}));
  for (auto _ : state) {
    auto [in_tx, in_rx] = rt::channel<FeedInput>(kAsrQueue);
    // Pieces of 1,600 samples (100 ms) don't line up with the grains, so the feed has to regroup
    // them. The 143,360 samples make 89 full pieces and a last one of 960, which the min cuts to
    // size.
    for (size_t at = 0; at < audio.size(); at += 1600) {
      size_t n = std::min<size_t>(1600, audio.size() - at);
      (void)in_tx.try_send(FeedInput::audio(
          {std::vector<float>(audio.begin() + at, audio.begin() + at + n), at, 1700000000000 + at / 16, false}));
    }
    { auto closed = std::move(in_tx); }
    auto [out_tx, out_rx] = rt::unbounded_channel<FeedOutput>();
    AsrFeedSetup setup{SpoolTrack::Microphone, UtteranceIds(kId), normalize, model, {}, std::nullopt};
    auto report = run_track_asr(std::move(setup), in_rx, out_tx);
    benchmark::DoNotOptimize(report.fed_samples);
  }
}
BENCHMARK(BM_FeedLoop)->Unit(benchmark::kMillisecond);

void BM_BareFeedChunk(benchmark::State& state) {
  auto model = fixture_model(state);
  if (!model) return;
  const auto audio = noise(kFeedGrains * kSlotSamples);
  for (auto _ : state) {
    // Every iteration opens its own stream, so nothing carries over from the one before; opening,
    // resetting and finalizing are part of the timed work.
    auto stream = model->open_stream();
    stream->reset_stream();
    for (size_t g = 0; g < kFeedGrains; ++g)
      benchmark::DoNotOptimize(
          stream->feed_chunk(std::span<const float>(audio.data() + g * kSlotSamples, kSlotSamples)));
    benchmark::DoNotOptimize(stream->finalize_stream());
  }
}
BENCHMARK(BM_BareFeedChunk)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravo::meeting
