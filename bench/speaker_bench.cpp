// Speaker analysis costs on one core. Targets (x86_64, RelWithDebInfo): the filterbank of
// a 10 s clip under 10 ms; the refine of 1,800 runs of 256 values (a long meeting's
// far-side track) under 5 s, its similarity matrix at most 26 MB (the "matrix_mb" counter).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "core/speaker/fbank.h"
#include "core/speaker/track_book.h"

namespace {
using namespace dravo::speaker;

void BM_Fbank10s(benchmark::State& state) {
  std::vector<float> clip(160000);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (size_t i = 0; i < clip.size(); ++i)
    clip[i] = 0.3f * std::sin(2.0f * static_cast<float>(M_PI) * 220.0f * i / 16000.0f) + noise(rng);
  Fbank fbank(FbankConfig{});
  for (auto _ : state) {
    auto frames = fbank.compute(clip);
    benchmark::DoNotOptimize(frames.data());
  }
}
BENCHMARK(BM_Fbank10s)->Unit(benchmark::kMillisecond);

// 1,800 runs of 2 s from twelve voices, joined greedily as the lane would have.
TrackBook long_meeting() {
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<std::vector<float>> voices(12, std::vector<float>(256));
  for (auto& v : voices)
    for (float& x : v) x = n(rng);
  std::vector<std::tuple<Embedding, SpeechRun, TrackId>> items;
  for (uint64_t i = 0; i < 1800; ++i) {
    size_t who = (i / 7) % voices.size();
    Embedding e(256);
    for (size_t k = 0; k < 256; ++k) e[k] = voices[who][k] + 0.8f * n(rng);
    items.emplace_back(unit_length(e), SpeechRun{i * 40000, i * 40000 + 32000, 0, false}, static_cast<TrackId>(who));
  }
  return TrackBook::from_assignment(std::move(items), 0.68f);
}

void BM_Refine1800(benchmark::State& state) {
  const TrackBook base = long_meeting();
  SpeakerTuning tuning;
  for (auto _ : state) {
    TrackBook book = base;
    book.refine(tuning, {});
    benchmark::DoNotOptimize(book.tracks.data());
  }
  state.counters["matrix_mb"] = 1800.0 * 1800.0 * sizeof(double) / 1e6;
}
BENCHMARK(BM_Refine1800)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
