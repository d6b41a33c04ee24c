// Capture chain throughput: seconds of audio per second of CPU on one core
// (the "x_realtime" counter), for the resampler, resampler + high-pass, and the whole
// chain with the GTCRN model; libsoxr at medium quality for comparison when present, and
// the resampler against libsoxr at high quality in one benchmark that alternates the two
// per iteration (target: "speed_vs_soxr_hq" at least 0.5 for 48 kHz and 44.1 kHz).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/alternate.h"
#include "core/capture/denoise.h"
#include "core/capture/levels.h"
#include "core/capture/resample.h"

#if __has_include(<soxr.h>)
#include <soxr.h>
#define DRAVO_HAVE_SOXR 1
#endif

namespace {
using namespace dravo::capture;

std::vector<float> noise_tone(uint32_t rate, size_t n) {
  std::vector<float> v(n);
  uint32_t seed = 1;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * i / rate) + 0.05 * ((seed >> 8) / 16777216.0 - 0.5));
  }
  return v;
}

void report(benchmark::State& state, uint32_t rate, size_t n) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(n) / rate * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Resampler(benchmark::State& state) {
  auto rate = static_cast<uint32_t>(state.range(0));
  auto in = noise_tone(rate, rate);  // 1 s, pushed in 10 ms pieces
  size_t piece = rate / 100;
  for (auto _ : state) {
    auto r = std::move(*StreamingResampler::make(rate).value());
    for (size_t at = 0; at + piece <= in.size(); at += piece) benchmark::DoNotOptimize(r.push(in.data() + at, piece));
    benchmark::DoNotOptimize(r.finish());
  }
  report(state, rate, in.size());
}
BENCHMARK(BM_Resampler)->Arg(48000)->Arg(44100)->Arg(32000)->Arg(22050)->Arg(8000);

void BM_ResamplerAndHighPass(benchmark::State& state) {
  auto rate = static_cast<uint32_t>(state.range(0));
  auto in = noise_tone(rate, rate);
  for (auto _ : state) {
    auto d = StreamingDenoiser::make(rate, true).value();
    for (size_t at = 0; at + rate / 100 <= in.size(); at += rate / 100)
      benchmark::DoNotOptimize(d.process(in.data() + at, rate / 100, false));
    benchmark::DoNotOptimize(d.flush(false));
  }
  report(state, rate, in.size());
}
BENCHMARK(BM_ResamplerAndHighPass)->Arg(48000)->Arg(44100);

void BM_WholeChainWithGtcrn(benchmark::State& state) {
  auto rate = static_cast<uint32_t>(state.range(0));
  if (embedded_gtcrn_model().empty()) {
    state.SkipWithError("this build carries no GTCRN model");
    return;
  }
  auto in = noise_tone(rate, rate);
  for (auto _ : state) {
    auto d = StreamingDenoiser::make(rate, false).value();
    for (size_t at = 0; at + rate / 100 <= in.size(); at += rate / 100)
      benchmark::DoNotOptimize(d.process(in.data() + at, rate / 100, false));
    benchmark::DoNotOptimize(d.flush(false));
  }
  report(state, rate, in.size());
}
BENCHMARK(BM_WholeChainWithGtcrn)->Arg(48000)->Arg(16000);

// A capture's open to its chain's first denoised output: the chain built, then 20 ms
// chunks pushed until audio comes out, while `range(0)` other chains are live (0: a
// dictation; 2: a dictation during a meeting's two tracks; 3: one more). "others_ms"
// is the time the others took to build the first time this ran, the first chains of
// the process when it is the only benchmark run (--benchmark_filter); "rss_mb" the
// process's resident memory with them all live.
long resident_kb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ChainForANewCapture(benchmark::State& state) {
  if (embedded_gtcrn_model().empty()) {
    state.SkipWithError("this build carries no GTCRN model");
    return;
  }
  const auto in = noise_tone(48000, 48000);
  std::vector<StreamingDenoiser> others;
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < state.range(0); ++i) others.push_back(StreamingDenoiser::make(48000, false).value());
  static const double first_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["others_ms"] = first_ms;
  for (auto _ : state) {
    auto d = StreamingDenoiser::make(48000, false);
    if (!d) {
      state.SkipWithError("the chain could not be built");
      break;
    }
    for (size_t at = 0; at + 960 <= in.size(); at += 960)
      if (!d->process(in.data() + at, 960, false).value().empty()) break;
    benchmark::DoNotOptimize(d);
  }
  state.counters["rss_mb"] = static_cast<double>(resident_kb()) / 1024.0;
}
BENCHMARK(BM_ChainForANewCapture)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

#ifdef DRAVO_HAVE_SOXR
// One second of audio in 10 ms pieces through a libsoxr converter built for it.
void soxr_second(uint32_t rate, const std::vector<float>& in, std::vector<float>& out, unsigned long quality) {
  soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_error_t err;
  soxr_t s = soxr_create(rate, 16000, 1, &err, &io, &q, nullptr);
  size_t idone, odone;
  const size_t piece = rate / 100;
  for (size_t at = 0; at + piece <= in.size(); at += piece)
    soxr_process(s, in.data() + at, piece, &idone, out.data(), out.size(), &odone);
  soxr_process(s, nullptr, 0, nullptr, out.data(), out.size(), &odone);
  benchmark::DoNotOptimize(out.data());
  soxr_delete(s);
}

void BM_Soxr(benchmark::State& state) {
  auto rate = static_cast<uint32_t>(state.range(0));
  auto in = noise_tone(rate, rate);
  std::vector<float> out(16000 + 1024);
  for (auto _ : state) soxr_second(rate, in, out, SOXR_MQ);
  report(state, rate, in.size());
}
BENCHMARK(BM_Soxr)->Arg(48000)->Arg(44100)->Arg(32000)->Arg(22050)->Arg(8000);

// Our resampler and libsoxr HQ on the same second of audio, each building its
// converter, alternated per iteration; the counters are each path's time per second of
// audio (medians) and our speed relative to libsoxr (its time / ours).
void BM_ResamplerAgainstSoxrHq(benchmark::State& state) {
  auto rate = static_cast<uint32_t>(state.range(0));
  auto in = noise_tone(rate, rate);
  std::vector<float> out(16000 + 1024);
  const size_t piece = rate / 100;
  auto paired = dravo::bench::alternate(
      state,
      [&] {
        auto r = std::move(*StreamingResampler::make(rate).value());
        for (size_t at = 0; at + piece <= in.size(); at += piece)
          benchmark::DoNotOptimize(r.push(in.data() + at, piece));
        benchmark::DoNotOptimize(r.finish());
        return true;
      },
      [&] {
        soxr_second(rate, in, out, SOXR_HQ);
        return true;
      });
  const double ours = dravo::bench::median(paired.first_us), soxr = dravo::bench::median(paired.second_us);
  state.counters["ours_us_per_s"] = ours;
  state.counters["soxr_hq_us_per_s"] = soxr;
  state.counters["speed_vs_soxr_hq"] = ours > 0 ? soxr / ours : 0;
}
BENCHMARK(BM_ResamplerAgainstSoxrHq)->Arg(48000)->Arg(44100)->Iterations(400)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
