// One lag measurement (16,000 microphone against 32,000 reference samples); it runs
// every 0.5 s of microphone audio on the track thread. Target: under 3 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/meeting/echo/align.h"

namespace {

void BM_LagEstimatorMeasure(benchmark::State& state) {
  using namespace dravo::meeting::echo;
  std::mt19937 rng(3);
  std::normal_distribution<float> d(0.0f, 0.2f);
  std::vector<float> ref(kRefWindow);
  for (auto& s : ref) s = d(rng);
  std::vector<float> mic(ref.begin() + 12'240, ref.begin() + 12'240 + kMicWindow);
  LagEstimator est;
  for (auto _ : state) benchmark::DoNotOptimize(est.measure(mic, ref));
}
BENCHMARK(BM_LagEstimatorMeasure)->Unit(benchmark::kMicrosecond);

}  // namespace
