// Model management and voice activity: the Silero detector's cost per second of
// audio (target: under 20 ms of CPU per second of 16 kHz audio, one thread), the
// trimming decision over a long clip, digest verification of downloaded files
// (target: at least 300 MiB/s) and the metadata-only cache checks the settings
// screens call freely (target: under 200 us for the three calls together).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "asr/models.h"
#include "asr/silero_vad.h"
#include "core/asr/hub/hub.h"
#include "core/asr/vad.h"

namespace {

namespace fs = std::filesystem;

std::vector<float> voiced(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / 16000.0;
    v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (std::fmod(t, 1.0) < 0.6 ? 1 : 0));
  }
  return v;
}

void BM_SileroAnalyzePerSecond(benchmark::State& state) {
  auto vad = dravo::asr::SileroVad::load_with_threshold(0.5f);
  if (!vad) {
    state.SkipWithError(vad.error().c_str());
    return;
  }
  auto clip = voiced(16000 * 10);
  for (auto _ : state) {
    auto frames = vad->analyze(clip, 16000);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * 10);  // items: seconds of audio
}
BENCHMARK(BM_SileroAnalyzePerSecond)->Unit(benchmark::kMillisecond);

void BM_VadDecideTenMinutes(benchmark::State& state) {
  std::vector<dravo::asr::SpeechFrame> frames;
  for (uint32_t start = 0; start < 600'000; start += 32) {
    frames.push_back({start, start + 32, 0.5f, (start / 1000) % 3 != 0});
  }
  const dravo::asr::VadPolicy policy{200, 200, 300, 199, false};
  for (auto _ : state) {
    auto r = dravo::asr::vad::decide(frames, 600'000, policy, "bench");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_VadDecideTenMinutes)->Unit(benchmark::kMicrosecond);

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "dravo-bench-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

void BM_VerifySha256(benchmark::State& state) {
  TempFolder dir;
  const size_t size = 64u << 20;
  {
    std::ofstream out(dir.path / "blob", std::ios::binary);
    std::string block(1 << 20, 'x');
    for (size_t i = 0; i < size; i += block.size()) out << block;
  }
  for (auto _ : state) {
    auto digest = dravo::asr::hub::file_sha256(dir.path / "blob");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_VerifySha256)->Unit(benchmark::kMillisecond);

void BM_IsCachedAndSize(benchmark::State& state) {
  TempFolder dir;
  ::setenv("HF_HUB_CACHE", dir.path.c_str(), 1);
  const auto& row = dravo::asr::registry()[1];
  dravo::asr::hub::HubCache cache(dir.path);
  fs::path snapshot = cache.repo_folder(*row.source.repo) / "snapshots" / row.source.revision;
  fs::create_directories(snapshot);
  for (const auto& f : row.source.files) std::ofstream(snapshot / f) << f;
  for (auto _ : state) {
    bool cached = dravo::asr::is_cached(row.id);
    auto size = dravo::asr::cached_size_bytes(row.id);
    auto mib = dravo::asr::dir_bytes_mib(snapshot);
    benchmark::DoNotOptimize(cached);
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(mib);
  }
  ::unsetenv("HF_HUB_CACHE");
}
BENCHMARK(BM_IsCachedAndSize)->Unit(benchmark::kMicrosecond);

}  // namespace
