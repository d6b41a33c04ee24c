// Overheads of the streaming recogniser itself: the feature front end, the greedy
// decode loop, pairing two streams on the engine thread, and the whole stream on
// the generated fixture model (set DRAVO_ASR_FIXTURES to its folder, normally
// <build>/asr/fixtures/nemotron).
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/bench_noise.h"

#include "asr/nemotron_stream.h"
#include "core/asr/feed.h"

namespace dravo::asr {
namespace {

using bench::noise;

// Log-mel over a 2 s buffer, the most a live stream keeps.
void BM_FrontEndFrames(benchmark::State& state) {
  auto fb = build_mel_filterbank();
  auto audio = noise(32000);
  size_t frames = 0;
  for (auto _ : state) {
    auto mel = FeatureFrontEnd::compute(*fb, audio);
    frames += mel.frames;
    benchmark::DoNotOptimize(mel.values.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrontEndFrames);

// The decode loop around a joint that costs nothing: emit one token, then blank.
void BM_DecodeLoopPerFrame(benchmark::State& state) {
  EncoderOutput out;
  out.width = 1024;
  out.frames = 7;
  out.encoded_len = 7;
  out.encoded.assign(out.width * out.frames, 0.5f);
  DecoderState ds{std::vector<float>(1280), std::vector<float>(1280), 1024};
  std::vector<float> scores(1025, 0.0f);
  JointFn joint = [&](std::span<const float>, const DecoderState& s) -> NemotronResult<JointStep> {
    std::fill(scores.begin(), scores.end(), 0.0f);
    scores[s.last_token == 1024 ? 7 : 1024] = 1.0f;
    return JointStep{scores, s.state_1, s.state_2};
  };
  for (auto _ : state) {
    ds.last_token = 1024;
    auto t = greedy_decode(out, ds, 1024, joint);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * 7);
}
BENCHMARK(BM_DecodeLoopPerFrame);

class InstantBackend : public Backend {
 public:
  NemotronResult<std::vector<EncoderOutput>> encode(std::span<const GrainInput* const> g) override {
    return std::vector<EncoderOutput>(g.size());
  }
  NemotronResult<std::vector<uint64_t>> decode(const EncoderOutput&, DecoderState&) override {
    return std::vector<uint64_t>{};
  }
  Status<NemotronError> warm_up() override { return {}; }
};

// Round trip of one grain through the engine thread: alone (range 0) and with a
// second stream sending in lock step and paired (range 1).
void BM_EngineGrainRoundTrip(benchmark::State& state) {
  const bool two = state.range(0) == 1;
  auto stats = std::make_shared<SharedStats>();
  auto engine = Engine::start(std::make_unique<InstantBackend>(), PairingPolicy::with_pairing(two), stats).value();
  std::atomic<bool> stop{false};
  std::barrier lockstep(two ? 2 : 1);
  std::thread partner;
  if (two) {
    partner = std::thread([&] {
      while (true) {
        lockstep.arrive_and_wait();
        if (stop) return;
        engine->submit(GrainInput{}, 2);
      }
    });
  }
  for (auto _ : state) {
    lockstep.arrive_and_wait();
    engine->submit(GrainInput{}, 1);
  }
  stop = true;
  if (two) {
    lockstep.arrive_and_wait();
    partner.join();
  }
  auto s = engine->stats();
  state.counters["paired"] = static_cast<double>(s.calls_b2);
  state.counters["wait_us/grain"] = static_cast<double>(s.pair_wait_us) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineGrainRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

// Real-time factor of a 10 s stream on the fixture model.
void BM_FixtureStreamRealTimeFactor(benchmark::State& state) {
  const char* root = std::getenv("DRAVO_ASR_FIXTURES");
  if (!root) {
    state.SkipWithError("set DRAVO_ASR_FIXTURES to <build>/asr/fixtures/nemotron");
    return;
  }
  auto engine = NemotronAsrEngine::load(std::filesystem::path(root) / "model", "fixture");
  if (!engine) {
    state.SkipWithError(engine.error().to_string().c_str());
    return;
  }
  auto audio = noise(160000);
  double seconds = 0;
  for (auto _ : state) {
    (*engine)->reset_stream();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(feed_split(**engine, audio, kGrainSamples));
    benchmark::DoNotOptimize((*engine)->finalize_stream());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rtf"] = seconds / (10.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FixtureStreamRealTimeFactor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dravo::asr
