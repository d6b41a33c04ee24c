/*
 * Checks the streaming resampler through its public calls, from sub-chunk sizes to the quality of
 * the converted signal. Synthetic tones and sweeps go in through `push`, and the tests that need
 * the whole stream append what `finish` returns. Lengths are compared exactly, while signal
 * quality is judged in decibels against a sine computed directly at 16 kHz.
 */
#include "core/capture/resample.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dravo::capture {
namespace {

std::vector<float> resample_tone(uint32_t rate, double hz, size_t n, double amp = 0.5) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

// The rate must be neither 0 nor 16000: 16000 yields an empty optional, which this dereferences
// unchecked.
StreamingResampler make(uint32_t rate) { return std::move(*StreamingResampler::make(rate).value()); }

TEST(Resampler, SizesAndDelays) {
  // At 48000 Hz the ratio reduces to 3:1 and the aimed sub-chunk is 1024 / 4 = 256 frames, so 86
  // units give 258 in, 86 out and a delay of 43. At 96000 Hz the delay is 43 / 2, rounded down to
  // 21.
  struct Case {
    uint32_t rate;
    size_t fft_in, fft_out, delay;
  } cases[] = {
      {8000, 256, 512, 256}, {22050, 441, 320, 160}, {24000, 258, 172, 86}, {32000, 256, 128, 64},
      {44100, 441, 160, 80}, {48000, 258, 86, 43},   {96000, 258, 43, 21},
  };
  for (const auto& c : cases) {
    auto r = make(c.rate);
    EXPECT_EQ(r.converter().fft_input_size(), c.fft_in) << c.rate;
    EXPECT_EQ(r.converter().fft_output_size(), c.fft_out) << c.rate;
    EXPECT_EQ(r.converter().output_delay(), c.delay) << c.rate;
  }
}

TEST(Resampler, PassThroughAndInvalidRate) {
  EXPECT_FALSE(StreamingResampler::make(16000).value().has_value());
  EXPECT_EQ(StreamingResampler::make(0).error(), "invalid sample rate(s) for streaming resampling: 0 Hz -> 16000 Hz");
}

TEST(Resampler, FirstChunkAt48k) {
  auto r = make(48000);
  auto in = resample_tone(48000, 440, 1024);
  // One frame short of a chunk, everything stays pending and nothing is converted.
  EXPECT_TRUE(r.push(in.data(), 1023).value().empty());
  auto out = r.push(in.data() + 1023, 1).value();
  // 1024 input frames complete three sub-chunks of 258; the 43 delay frames are then cut from the
  // front, leaving 215.
  EXPECT_EQ(out.size(), 3 * 86 - 43u);
}

// Total output is exactly ceil(n * 16000 / rate) whatever the push sizes.
TEST(Resampler, ExactLengthsOverAWholeStream) {
  // The short cases get all their output from `finish`; 96001 frames at 96000 Hz must round up to
  // 16001.
  struct Case {
    uint32_t rate;
    size_t n;
    size_t push;
  } cases[] = {
      {48000, 48000, 480}, {44100, 44100, 441}, {32000, 32000, 1000}, {22050, 22050, 4096}, {8000, 8000, 80},
      {48000, 100, 100},   {44100, 1, 1},       {48000, 0, 1},        {8000, 3, 3},         {96000, 96001, 777},
  };
  for (const auto& c : cases) {
    auto r = make(c.rate);
    auto in = resample_tone(c.rate, 300, c.n);
    size_t total = 0;
    for (size_t at = 0; at < c.n; at += c.push)
      total += r.push(in.data() + at, std::min(c.push, c.n - at)).value().size();
    total += r.finish().value().size();
    EXPECT_EQ(total, (c.n * 16000 + c.rate - 1) / c.rate) << c.rate << " " << c.n;
  }
}

// A tone comes out at its level and in time (the filter latency is removed).
TEST(Resampler, PreservesToneLevelAndTiming) {
  for (uint32_t rate : {48000u, 44100u, 32000u, 22050u, 8000u}) {
    auto r = make(rate);
    auto in = resample_tone(rate, 1000, rate);  // 1 s
    std::vector<float> out = r.push(in).value();
    auto tail = r.finish().value();
    out.insert(out.end(), tail.begin(), tail.end());
    ASSERT_EQ(out.size(), 16000u);
    double err = 0, ref = 0;
    // Both ends are skipped because the filter reaches into the zeros around the stream there.
    for (size_t i = 2000; i < 14000; ++i) {
      double want = 0.5 * std::sin(2 * M_PI * 1000 * i / 16000.0);
      err += (out[i] - want) * (out[i] - want);
      ref += want * want;
    }
    // A shift of one output frame would already fail: at 1 kHz it leaves only about 8 dB.
    EXPECT_GT(10 * std::log10(ref / err), 40.0) << rate;
  }
}

// A linear sweep from 20 Hz to 7 kHz comes out as the same sweep at 16 kHz, in time, to
// within 96 dB: the pass band reaches 7 kHz and the latency removed is the filter's own.
TEST(Resampler, SweepToSevenKilohertzKeepsItsQuality) {
  auto sweep = [](double rate, size_t n, double seconds) {
    std::vector<float> v(n);
    const double slope = (7000.0 - 20.0) / seconds;
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      // The phase is the integral of the frequency, hence the half: 20 + 3490 * 2 reaches 7000 Hz
      // at the end.
      v[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * (20.0 * t + 0.5 * slope * t * t)));
    }
    return v;
  };
  for (uint32_t rate : {48000u, 44100u, 96000u, 32000u, 24000u, 22050u}) {
    auto r = make(rate);
    auto in = sweep(rate, 2 * rate, 2.0);
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += rate / 100) {
      auto got = r.push(in.data() + at, std::min<size_t>(rate / 100, in.size() - at)).value();
      out.insert(out.end(), got.begin(), got.end());
    }
    auto tail = r.finish().value();
    out.insert(out.end(), tail.begin(), tail.end());
    ASSERT_EQ(out.size(), 32000u) << rate;
    const auto want = sweep(16000, 32000, 2.0);
    double err = 0, ref = 0;
    for (size_t i = 800; i < 32000 - 800; ++i) {
      err += (static_cast<double>(out[i]) - want[i]) * (static_cast<double>(out[i]) - want[i]);
      ref += static_cast<double>(want[i]) * want[i];
    }
    EXPECT_GT(10 * std::log10(ref / err), 96.0) << rate;
  }
}

TEST(Resampler, RemovesContentAboveTheNewNyquist) {
  auto r = make(48000);
  auto in = resample_tone(48000, 12000, 48000);
  auto out = r.push(in).value();
  double rms = 0;
  // Unfiltered, 12 kHz would fold to 4 kHz, well inside the pass band. The first 1000 frames are
  // left out to skip the tone's abrupt start.
  for (size_t i = 1000; i < out.size(); ++i) rms += out[i] * out[i];
  rms = std::sqrt(rms / (out.size() - 1000));
  EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2))), -60.0);
}

}  // namespace
}  // namespace dravo::capture
