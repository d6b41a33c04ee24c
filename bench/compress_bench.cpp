// The at-rest conversion of 10 minutes of speech-like audio, verification included,
// against libFLAC's own file encoder on the same samples. Target: at most 2 times.
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "core/meeting/spool/compress.h"

namespace {

namespace fs = std::filesystem;
// 10 min of 60 s at 16,000 samples a second: 9,600,000 samples, or 19.2 MB as 16-bit PCM.
constexpr size_t kSamples = 10 * 60 * 16000;

// Built on the first call and kept for the process; the fixed seed gives both benchmarks the same
// signal on each run.
const std::vector<int16_t>& samples() {
  static const std::vector<int16_t> s = [] {
    std::vector<int16_t> v(kSamples);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 300.0f);
    // The tone peaks at 4,000 and the noise has a deviation of 300, so the sum stays far inside
    // the 16-bit range and the cast does not overflow.
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<int16_t>(4000.0f * std::sin(i * 0.031f) * std::sin(i * 0.0007f) + noise(rng));
    return v;
  }();
  return s;
}

fs::path folder() {
  static const fs::path p = [] {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dravo-compress-bench-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return p;
}

void write_pcm(const fs::path& p) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples().data()), static_cast<std::streamsize>(samples().size() * 2));
}

void BM_CompressTrack(benchmark::State& state) {
  const auto pcm = folder() / "mic.pcm16", flac = folder() / "mic.flac";
  for (auto _ : state) {
    // Each pass starts from a freshly written PCM file and no FLAC file, with that preparation
    // kept out of the measured time.
    state.PauseTiming();
    fs::remove(flac);
    write_pcm(pcm);
    state.ResumeTiming();
    auto ref = dravo::meeting::compress_track(pcm, flac, dravo::meeting::SpoolTrack::Microphone);
    if (!ref) state.SkipWithError(ref.error().to_string().c_str());
  }
}
BENCHMARK(BM_CompressTrack)->Unit(benchmark::kMillisecond);

void BM_LibflacFileEncoder(benchmark::State& state) {
  const auto flac = folder() / "plain.flac";
  // libFLAC takes each sample as a 32-bit integer, so the 16-bit samples are widened block by
  // block.
  std::vector<FLAC__int32> block(4096);
  for (auto _ : state) {
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 1);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 16000);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_set_blocksize(e, 4096);
    FLAC__stream_encoder_init_file(e, flac.c_str(), nullptr, nullptr);
    const auto& s = samples();
    for (size_t at = 0; at < s.size(); at += block.size()) {
      // The last block is short: 9,600,000 samples make 2,343 full blocks and one of 3,072.
      const size_t n = std::min(block.size(), s.size() - at);
      for (size_t i = 0; i < n; ++i) block[i] = s[at + i];
      FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<uint32_t>(n));
    }
    // Encodes what is still buffered and closes the file, so this work counts in the timed pass.
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
  }
}
BENCHMARK(BM_LibflacFileEncoder)->Unit(benchmark::kMillisecond);

}  // namespace
