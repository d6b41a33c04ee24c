// A meeting track's opening on the sound server of scripts/with-services (PulseAudio,
// or PipeWire with --pipewire), microphone (0) and system audio (1): from the start of
// the track to its first sample of device audio at the consumer
// ("open_to_first_sample_ms"), and how much of the track's timeline before that sample
// is synthesized silence ("filled_before_ms": the opening's audio that was not kept;
// goal: at most 150 ms). Without a sound server it reports an error.
//
// Measured here: PipeWire 80-100 ms to the first sample, nothing filled; PulseAudio about
// 2,000 ms, 1,930-1,960 ms filled. A null sink renders ahead in blocks as long as its
// largest latency (2 s) and a stream that joins its monitor gets its first buffer at the
// sink's next render; what was rendered before the stream joined never reaches it. A
// meeting opens its captures before anything else of its start, so that wait overlaps
// the model's load.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/capture/device_choice.h"
#include "core/capture/track_source.h"

namespace {
using namespace dravo::capture;
using Clock = std::chrono::steady_clock;

void BM_TrackOpenToFirstSample(benchmark::State& state) {
  const auto kind = state.range(0) == 0 ? TrackKind::Microphone : TrackKind::System;
  double open_ms = 0, filled_ms = 0;
  for (auto _ : state) {
    auto [tx, rx] = make_channel<StampedChunk>(4096);
    TrackSelection sel{kind, std::make_shared<ResolvedInputSlot>(), default_input_device_order()};
    CaptureFailureWatch watch(nullptr, nullptr, [](std::string) {});
    const auto t0 = Clock::now();
    auto h = start_track(
        TrackSpec{std::nullopt, 0, kind}, sel, std::move(tx), [] {}, watch);
    if (!h) {
      state.SkipWithError(("no track: " + h.error().to_string()).c_str());
      return;
    }
    uint64_t filled = 0;
    bool got = false;
    for (auto until = t0 + std::chrono::seconds(10); !got && Clock::now() < until;) {
      std::optional<StampedChunk> c;
      if (rx.recv_for(std::chrono::milliseconds(5), c) == RecvStatus::Closed) break;
      if (!c) continue;
      if (c->synthesized) filled += c->samples.size();
      else got = true;
    }
    const auto t1 = Clock::now();
    (*h)->request_stop();
    while (true) {
      std::optional<StampedChunk> c;
      if (rx.recv_for(std::chrono::milliseconds(25), c) == RecvStatus::Closed) break;
    }
    (void)(*h)->finish(std::chrono::seconds(5));
    if (!got) {
      state.SkipWithError("the track delivered no device audio within 10 s");
      return;
    }
    open_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    filled_ms += filled / 16.0;
  }
  state.counters["open_to_first_sample_ms"] = open_ms / state.iterations();
  state.counters["filled_before_ms"] = filled_ms / state.iterations();
}
BENCHMARK(BM_TrackOpenToFirstSample)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
