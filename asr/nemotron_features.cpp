/*
 * Turns samples into log-mel frames and cuts them into encoder windows, for a whole clip or a live
 * stream. Samples are pre-emphasised, windowed, transformed to a power spectrum, weighted by the
 * mel triangles and logged. The live path recomputes features over its whole buffer on every
 * attempt and keeps its position until the caller accepts the window. Its position stays a
 * multiple of the hop, so that trimmed audio falls on the same frame grid as the full stream.
 */
#include "asr/nemotron_features.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace dravo::asr {
namespace {

constexpr size_t kFftSize = 512;
constexpr size_t kPadding = 256;
constexpr size_t kWindowOffset = (kFftSize - kWindowLength) / 2;  // 56
constexpr size_t kMinimumInput = 400;
constexpr float kPreEmphasis = 0.97f;
constexpr float kLogGuard = 5.9604644775390625e-8f;  // 2^-24

// Linear up to 1000 Hz, which maps to 15, then logarithmic, with 27 mels for each factor of 6.4:
// 6400 Hz maps to 42.
double hz_to_mel(double f) {
  const double f_sp = 200.0 / 3.0;
  const double min_log_mel = 1000.0 / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  return f < 1000.0 ? f / f_sp : min_log_mel + std::log(f / 1000.0) / logstep;
}

// The break and both slopes must match hz_to_mel, or the band edges would shift.
double mel_to_hz(double m) {
  const double f_sp = 200.0 / 3.0;
  const double min_log_mel = 1000.0 / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  return m < min_log_mel ? f_sp * m : 1000.0 * std::exp(logstep * (m - min_log_mel));
}

const std::array<float, kWindowLength>& hann() {
  static const auto window = [] {
    std::array<float, kWindowLength> w{};
    for (size_t n = 0; n < kWindowLength; ++n) {
      // Dividing by 399, not 400, makes the window symmetric, falling to about zero at both ends.
      float angle = static_cast<float>(n) * (2.0f * std::numbers::pi_v<float>) / 399.0f;
      w[n] = 0.5f - 0.5f * std::cos(angle);
    }
    return w;
  }();
  return window;
}

// 512-point radix-2 FFT over complex doubles, in place.
class Fft512 {
 public:
  Fft512() {
    for (size_t i = 0; i < kFftSize / 2; ++i) {
      twiddle_[i] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(i) / kFftSize);
    }
    for (size_t i = 0; i < kFftSize; ++i) {
      size_t r = 0;
      // Reverses the 9 bits of the index: 1 becomes 256 and 3 becomes 384.
      for (size_t b = 0; b < 9; ++b) r |= ((i >> b) & 1) << (8 - b);
      reversed_[i] = r;
    }
  }

  // Power (re^2 + im^2) of bins 0..256 of the real input.
  void power(const std::array<float, kFftSize>& input, std::array<float, kFftBins>& out) const {
    std::array<std::complex<double>, kFftSize> a;
    // Loading in bit-reversed order lets the butterflies work in place and leaves the bins in
    // natural order.
    for (size_t i = 0; i < kFftSize; ++i) a[reversed_[i]] = input[i];
    for (size_t len = 2; len <= kFftSize; len <<= 1) {
      // One table serves all stages: at len 8 the step is 64, so j = 1 uses entry 64, an eighth of
      // a turn.
      size_t step = kFftSize / len;
      for (size_t i = 0; i < kFftSize; i += len) {
        for (size_t j = 0; j < len / 2; ++j) {
          auto t = twiddle_[j * step] * a[i + j + len / 2];
          // The upper half is written first because it needs the old a[i + j], which the next line
          // changes.
          a[i + j + len / 2] = a[i + j] - t;
          a[i + j] += t;
        }
      }
    }
    for (size_t k = 0; k < kFftBins; ++k) out[k] = static_cast<float>(std::norm(a[k]));
  }

 private:
  std::array<std::complex<double>, kFftSize / 2> twiddle_;
  std::array<size_t, kFftSize> reversed_;
};

const Fft512& fft() {
  static const Fft512 plan;
  return plan;
}

}  // namespace

double slaney_mel(double hz) { return hz_to_mel(hz); }
double slaney_hz(double mel) { return mel_to_hz(mel); }

std::shared_ptr<const MelFilterbank> build_mel_filterbank() {
  auto fb = std::make_shared<MelFilterbank>();
  fb->weights.assign(kMelBands * kFftBins, 0.0f);
  // Neighbouring bands share edges: band m rises from edge m to m + 1 and falls to m + 2, hence
  // two more edges than bands.
  std::array<double, kMelBands + 2> edges{};
  const double top = hz_to_mel(8000.0);
  for (size_t i = 0; i < edges.size(); ++i) {
    edges[i] = mel_to_hz(static_cast<double>(i) * top / static_cast<double>(kMelBands + 1));
  }
  for (size_t m = 0; m < kMelBands; ++m) {
    const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
    // Dividing by the width in hertz gives the triangles equal area, so wide high bands do not
    // outweigh narrow low ones.
    const auto norm = static_cast<float>(2.0 / (upper - lower));
    size_t lo = kFftBins, hi = 0;
    for (size_t k = 0; k < kFftBins; ++k) {
      const double f = static_cast<double>(k) * 16000.0 / kFftSize;
      const double w = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
      float weight = static_cast<float>(w) * norm;
      fb->weights[m * kFftBins + k] = weight;
      if (weight != 0.0f) {
        lo = std::min(lo, k);
        hi = k + 1;
      }
    }
    // A band without a non-zero bin gets the empty range (0, 0), and the sum in compute skips it.
    fb->support.emplace_back(lo < hi ? lo : 0, hi);
  }
  return fb;
}

LogMel FeatureFrontEnd::compute(const MelFilterbank& filterbank, std::span<const float> x, WindowPlacement placement) {
  LogMel mel;
  // Returns zero frames, and guards the read of x[0] below.
  if (x.empty()) return mel;
  const size_t n = x.size();
  std::vector<float> padded(n + 2 * kPadding, 0.0f);
  padded[kPadding] = x[0];
  for (size_t i = 1; i < n; ++i) padded[kPadding + i] = x[i] - kPreEmphasis * x[i - 1];

  // 8,960 samples give 57 frames. The last frame starts at or before padded index n, so its 512
  // samples end within the n + 512 available.
  mel.frames = n / kHop + 1;
  mel.values.assign(kMelBands * mel.frames, 0.0f);
  const auto& window = hann();
  // Entries from 400 on are never written and stay zero, padding the window to the FFT size.
  std::array<float, kFftSize> frame{};
  std::array<float, kFftBins> power{};
  for (size_t t = 0; t < mel.frames; ++t) {
    // Centred moves only the samples that are read. They still go to the start of the frame,
    // because a shift inside the zero padding changes the phase and not the power.
    const float* src = padded.data() + kHop * t + (placement == WindowPlacement::Centred ? kWindowOffset : 0);
    for (size_t i = 0; i < kWindowLength; ++i) frame[i] = src[i] * window[i];
    fft().power(frame, power);
    for (size_t m = 0; m < kMelBands; ++m) {
      auto [lo, hi] = filterbank.support[m];
      float energy = 0.0f;
      const float* row = filterbank.weights.data() + m * kFftBins;
      for (size_t k = lo; k < hi; ++k) energy += row[k] * power[k];
      // The guard keeps silence finite, at about -16.64.
      mel.values[m * mel.frames + t] = std::log(energy + kLogGuard);
    }
  }
  return mel;
}

void FeatureWindow::copy_frames(const LogMel& mel, size_t first, size_t count, size_t column) {
  for (size_t m = 0; m < kMelBands; ++m) {
    // The row strides differ: mel.frames in the source, 65 in the window. Nothing is checked here,
    // so the caller must keep both column ranges in bounds.
    std::copy_n(mel.values.data() + m * mel.frames + first, count, features.data() + m * kWindowFrames + column);
  }
}

std::vector<FeatureWindow> clip_windows(const MelFilterbank& filterbank, std::span<const float> samples) {
  std::vector<FeatureWindow> windows;
  LogMel mel = FeatureFrontEnd::compute(filterbank, samples);
  for (size_t k = 0; kChunkFrames * k < mel.frames; ++k) {
    size_t first = kChunkFrames * k;
    size_t n = std::min(kChunkFrames, mel.frames - first);
    FeatureWindow w;
    w.copy_frames(mel, first, n, kContextFrames);
    if (k > 0) w.copy_frames(mel, first - kContextFrames, kContextFrames, 0);
    // The context columns count as valid even in the first window, where they are zeros. For 57
    // frames the windows have 65 and 10 valid frames.
    w.valid_frames = static_cast<int64_t>(n + kContextFrames);
    windows.push_back(std::move(w));
  }
  return windows;
}

std::optional<FeatureWindow> StreamFrontEnd::push(const MelFilterbank& filterbank, std::span<const float> block) {
  // The block is kept even when no window comes back, so a caller must not send it again.
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  const size_t length = buffer_.size();
  if (length < kMinimumInput) return std::nullopt;
  // Frame b + 55 covers samples up to 160 * (b + 55) + 144, the window length less the left
  // padding; that is the length required below.
  const size_t b = next_position_ / kHop;
  // Checked before computing: frame b + 55 must not reach into the right padding.
  if (length < kHop * b + kFirstChunkNeed) return std::nullopt;
  LogMel mel = FeatureFrontEnd::compute(filterbank, buffer_);
  FeatureWindow w;
  w.copy_frames(mel, b, kChunkFrames, kContextFrames);
  // The first window keeps zero context. Later ones have b of at least 11, even after a trim, so b
  // - 9 cannot wrap.
  if (chunks_done_ >= 1) w.copy_frames(mel, b - kContextFrames, kContextFrames, 0);
  return w;
}

void StreamFrontEnd::accept() {
  next_position_ += kChunkSamples;
  chunks_done_ += 1;
  const auto length = static_cast<int64_t>(buffer_.size());
  if (length > static_cast<int64_t>(kTrimTrigger)) {
    // The oldest context frame reaches back 9 * 160 + 256 samples, and pre-emphasis one more:
    // 1,697. Keeping 1,760 therefore leaves the next window's features unaffected by the cut.
    int64_t keep_before =
        std::max<int64_t>(static_cast<int64_t>(next_position_) - static_cast<int64_t>(kTrimKeepBeforeChunk), 0);
    int64_t limit = std::min(keep_before, length - static_cast<int64_t>(kTrimKeep));
    // Whole hops only, to keep the frame grid. With 24,000 samples and the position at 17,920, the
    // limits are 16,160 and 13,120; 13,120 are dropped, leaving 10,880 samples and position 4,800.
    auto d = static_cast<size_t>(std::max<int64_t>(limit, 0) / kHop * kHop);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(d));
    next_position_ -= d;
  }
}

void StreamFrontEnd::clear() {
  buffer_.clear();
  next_position_ = 0;
  chunks_done_ = 0;
}

}  // namespace dravo::asr
