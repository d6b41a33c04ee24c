// The echo stage per 10 ms microphone chunk with the stand-in canceller, against the
// canceller's own process_block on the same blocks. Target: at most 1.2 times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "core/meeting/echo.h"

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

// 160 samples are 1.25 blocks: the same number of blocks per iteration on average.
void BM_DtlnProcessBlockPerChunk(benchmark::State& state) {
  auto aec = load();
  std::vector<float> mic(128, 0.1f), ref(128, 0.2f), out(128);
  uint64_t samples = 0;
  for (auto _ : state) {
    samples += 160;
    while (samples >= 128) {
      samples -= 128;
      (*aec)->process_block(std::span<const float, 128>(mic.data(), 128), std::span<const float, 128>(ref.data(), 128),
                            std::span<float, 128>(out.data(), 128));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DtlnProcessBlockPerChunk)->Unit(benchmark::kMicrosecond);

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
