// The echo stage per 10 ms microphone chunk with the stand-in canceller, against the
// canceller's own process_block on the same number of blocks. Target: at most 1.2 times
// ("ratio" of BM_EchoStageAgainstCanceller, which alternates the two per iteration; the
// stage's lag measurements run on their own thread and their wall-clock waits count).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "bench/alternate.h"
#include "core/meeting/echo/echo.h"

namespace {

using dravo::capture::DtlnAec;
using dravo::capture::StampedChunk;

std::vector<uint8_t> model(const char* name) {
  std::ifstream f(std::string(DRAVO_SOURCE_DIR) + "/build/core/capture/fixtures/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

dravo::Result<std::unique_ptr<DtlnAec>, std::string> load() {
  static const auto s1 = model("dtln_stage1_quarter.onnx");
  static const auto s2 = model("dtln_stage2_pass.onnx");
  return DtlnAec::make_with_models(s1, s2);
}

StampedChunk chunk(uint64_t start, float level) {
  StampedChunk c;
  c.samples.resize(160);
  for (size_t i = 0; i < 160; ++i) c.samples[i] = level * std::sin(0.05f * static_cast<float>(start + i));
  c.start_sample = start;
  c.at_ms = (start + 160) / 16;
  return c;
}

// The canceller alone on the blocks of one 160-sample chunk: 1.25 blocks on average.
struct CancellerAlone {
  std::unique_ptr<DtlnAec> aec = std::move(*load());
  std::vector<float> mic = std::vector<float>(128, 0.1f), ref = std::vector<float>(128, 0.2f),
                     out = std::vector<float>(128);
  uint64_t samples = 0;
  void chunk() {
    samples += 160;
    while (samples >= 128) {
      samples -= 128;
      aec->process_block(std::span<const float, 128>(mic.data(), 128), std::span<const float, 128>(ref.data(), 128),
                         std::span<float, 128>(out.data(), 128));
    }
    benchmark::DoNotOptimize(out.data());
  }
};

void BM_MicEchoStageAccept(benchmark::State& state) {
  auto opened = dravo::meeting::MicEchoStage::open(load);
  uint64_t at = 0;
  for (auto _ : state) {
    opened.sender->send(chunk(at, 0.3f));
    benchmark::DoNotOptimize(opened.stage->take(chunk(at, 0.2f)));
    at += 160;
  }
}
BENCHMARK(BM_MicEchoStageAccept)->Unit(benchmark::kMicrosecond);

void BM_DtlnProcessBlockPerChunk(benchmark::State& state) {
  CancellerAlone alone;
  for (auto _ : state) alone.chunk();
}
BENCHMARK(BM_DtlnProcessBlockPerChunk)->Unit(benchmark::kMicrosecond);

// The shipped pair on one 128-sample block (8 ms of audio): what a meeting's microphone
// costs per block, the share of one core being this time over 8 ms.
void BM_DtlnShippedModelsPerBlock(benchmark::State& state) {
  auto made = DtlnAec::make();
  if (!made) return state.SkipWithError(made.error().c_str());
  std::vector<float> mic(128), ref(128), out(128);
  uint64_t at = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 128; ++i) {
      ref[i] = 0.2f * std::sin(0.031f * static_cast<float>(at + i));
      mic[i] = 0.5f * ref[i] + 0.01f * std::sin(0.17f * static_cast<float>(at + i));
    }
    at += 128;
    (*made)->process_block(std::span<const float, 128>(mic.data(), 128), std::span<const float, 128>(ref.data(), 128),
                           std::span<float, 128>(out.data(), 128));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DtlnShippedModelsPerBlock)->Unit(benchmark::kMicrosecond);

// The stage and the canceller alone, one chunk each per iteration in alternating order
// (wall-clock time, so a wait for a lag measurement counts).
void BM_EchoStageAgainstCanceller(benchmark::State& state) {
  auto opened = dravo::meeting::MicEchoStage::open(load);
  CancellerAlone alone;
  // A second of chunks made beforehand, restamped as the stream goes on.
  std::vector<StampedChunk> far, near;
  for (uint64_t i = 0; i < 100; ++i) {
    far.push_back(chunk(i * 160, 0.3f));
    near.push_back(chunk(i * 160, 0.2f));
  }
  uint64_t at = 0;
  auto stamped = [&at](const StampedChunk& c) {
    StampedChunk out = c;
    out.start_sample = at;
    out.at_ms = (at + 160) / 16;
    return out;
  };
  auto paired = dravo::bench::alternate(
      state,
      [&] {
        const size_t k = (at / 160) % 100;
        opened.sender->send(stamped(far[k]));
        benchmark::DoNotOptimize(opened.stage->take(stamped(near[k])));
        at += 160;
        return true;
      },
      [&] {
        alone.chunk();
        return true;
      });
  const double stage = dravo::bench::mean(paired.first_us), canceller = dravo::bench::mean(paired.second_us);
  state.counters["stage_us_per_chunk"] = stage;
  state.counters["canceller_us_per_chunk"] = canceller;
  state.counters["ratio"] = canceller > 0 ? stage / canceller : 0;
  // The track thread's own processor time: the lag measurements' thread is not in it.
  const double stage_cpu = dravo::bench::mean(paired.first_cpu_us),
               canceller_cpu = dravo::bench::mean(paired.second_cpu_us);
  state.counters["stage_cpu_us_per_chunk"] = stage_cpu;
  state.counters["canceller_cpu_us_per_chunk"] = canceller_cpu;
  state.counters["cpu_ratio"] = canceller_cpu > 0 ? stage_cpu / canceller_cpu : 0;
}
// 300 s of chunks: every run holds the same share of lag measurements (one per 50).
BENCHMARK(BM_EchoStageAgainstCanceller)->Iterations(30'000)->Unit(benchmark::kMicrosecond);

// One lag measurement, which the stage runs once per 8,000 microphone samples (every 50
// chunks): its share per chunk is this time / 50.
void BM_LagEstimatorMeasure(benchmark::State& state) {
  dravo::meeting::echo::LagEstimator estimator;
  std::vector<float> mic(dravo::meeting::echo::kMicWindow), ref(dravo::meeting::echo::kRefWindow);
  for (size_t i = 0; i < ref.size(); ++i) ref[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = 0.5f * ref[i + 4'000];
  for (auto _ : state) benchmark::DoNotOptimize(estimator.measure(mic, ref));
}
BENCHMARK(BM_LagEstimatorMeasure)->Unit(benchmark::kMicrosecond);

}  // namespace
