/*
 * Turns clip samples into log mel energies. The constructor fills the window, the triangular
 * filters and the transform tables, and the const methods afterwards only read them.
 * `compute_flat` takes a frame through scaling, mean removal, pre-emphasis, windowing, the power
 * spectrum, the filter sums and the log, in that order, then subtracts the bin means if
 * configured. `compute` calls it and cuts the flat buffer into rows.
 */
#include "core/speaker/fbank.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace dravo::speaker {

namespace {
constexpr double kTwoPi = 6.2831854820251465;         // 2π as a 32-bit float
constexpr float kLogFloor = 1.1920928955078125e-07f;  // 2^-23
constexpr float kPreemph = 0.97f;

double mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }
}  // namespace

// A 512-point real transform in 64-bit floats, as a 256-point complex radix-2
// transform of the even and odd samples and one untangling pass. A 32-bit transform
// loses about 1e-3 of log energy in the quietest bins.
struct Fbank::Plan {
  static constexpr size_t kHalf = kPaddedWindow / 2;
  std::vector<std::complex<double>> twiddle;   // e^{-2πik/256}, k < 128
  std::vector<std::complex<double>> untangle;  // e^{-2πik/512}, k ≤ 256
  std::vector<uint16_t> reversed;

  Plan() : twiddle(kHalf / 2), untangle(kHalf + 1), reversed(kHalf) {
    for (size_t k = 0; k < kHalf / 2; ++k) twiddle[k] = std::polar(1.0, -2.0 * M_PI * double(k) / double(kHalf));
    for (size_t k = 0; k <= kHalf; ++k) untangle[k] = std::polar(1.0, -2.0 * M_PI * double(k) / double(kPaddedWindow));
    // Reverses the 8 bits of the index, so 1 maps to 128 and 3 to 192.
    for (size_t i = 0; i < kHalf; ++i) {
      size_t r = 0;
      for (size_t b = 1, v = i; b < kHalf; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
      reversed[i] = static_cast<uint16_t>(r);
    }
  }

  // power[k] = |X[k]|² for k = 0 … 256 of the 512 real samples `x`.
  void power(const float* x, float* power, std::vector<std::complex<double>>& z) const {
    // Packs even samples as real parts and odd ones as imaginary parts, in bit-reversed order so
    // that the passes below can work in place. All 256 entries are overwritten, so leftovers from
    // the last frame do not matter, but `z` must already have that size.
    for (size_t i = 0; i < kHalf; ++i) z[reversed[i]] = {double(x[2 * i]), double(x[2 * i + 1])};
    for (size_t len = 2; len <= kHalf; len <<= 1) {
      // A pass of length `len` needs e^{-2πij/len}, which is table entry j * step: for len 8 the
      // step is 32.
      const size_t step = kHalf / len;
      for (size_t i = 0; i < kHalf; i += len)
        for (size_t j = 0; j < len / 2; ++j) {
          auto t = twiddle[j * step] * z[i + j + len / 2];
          // Written before z[i + j] changes, because both outputs need its old value.
          z[i + j + len / 2] = z[i + j] - t;
          z[i + j] += t;
        }
    }
    for (size_t k = 0; k <= kHalf; ++k) {
      // The modulo makes k = 0 and k = 256 both read z[0], since the 256-point spectrum repeats.
      auto a = z[k % kHalf];
      auto b = std::conj(z[(kHalf - k) % kHalf]);
      auto even = (a + b) * 0.5;
      auto odd = (a - b) * std::complex<double>(0.0, -0.5);
      auto v = even + untangle[k] * odd;
      power[k] = static_cast<float>(std::norm(v));
    }
  }
};

Fbank::Fbank(FbankConfig config) : config_(config), plan_(std::make_unique<Plan>()) {
  window_.resize(kFrameLength);
  for (size_t n = 0; n < kFrameLength; ++n) {
    // 399 is kFrameLength − 1, which makes the window symmetric, with both end points at its
    // minimum.
    double c = std::cos(kTwoPi * static_cast<double>(n) / 399.0);
    if (config_.hamming) {
      window_[n] = static_cast<float>(0.54 - 0.46 * c);
    } else {
      float base = static_cast<float>(0.5 - 0.5 * c);
      window_[n] = std::pow(base, 0.85f);
    }
  }
  const size_t bins = config_.num_mel_bins;
  filters_.assign(bins * kSpectrumBins, 0.0f);
  const double low = mel(20.0);
  // `bins` overlapping triangles need bins + 2 even edges, hence bins + 1 gaps: for 80 bins
  // (2840.0 − 31.7) / 81, about 34.67 mel.
  const double delta = (mel(8000.0) - low) / static_cast<double>(bins + 1);
  for (size_t i = 0; i < bins; ++i) {
    double left = low + static_cast<double>(i) * delta;
    double centre = low + static_cast<double>(i + 1) * delta;
    double right = low + static_cast<double>(i + 2) * delta;
    // Stops before the last bin, 8000 Hz, whose weight stays 0.
    for (size_t k = 0; k + 1 < kSpectrumBins; ++k) {
      double m = mel(31.25 * static_cast<double>(k));
      // The smaller of the rising and falling slopes forms the triangle; the max cuts it to 0
      // outside its edges.
      double w = std::max(0.0, std::min((m - left) / (centre - left), (right - m) / (right - centre)));
      filters_[i * kSpectrumBins + k] = static_cast<float>(w);
    }
  }
  filter_lo_.assign(bins, 0);
  filter_hi_.assign(bins, 0);
  for (size_t i = 0; i < bins; ++i) {
    const float* w = filters_.data() + i * kSpectrumBins;
    // A row of zeros ends with lo == hi, so its energy is an empty sum and lands on the log floor.
    size_t lo = 0, hi = kSpectrumBins;
    while (lo < hi && w[lo] == 0.0f) ++lo;
    while (hi > lo && w[hi - 1] == 0.0f) --hi;
    filter_lo_[i] = lo;
    filter_hi_[i] = hi;
  }
}

// Defined here because destroying `plan_` needs the full Plan type, which the header only
// declares. A moved-from Fbank has no plan and must be assigned again before it computes frames.
Fbank::~Fbank() = default;
Fbank::Fbank(Fbank&&) noexcept = default;
Fbank& Fbank::operator=(Fbank&&) noexcept = default;

// The length test comes first because the unsigned subtraction would wrap. Trailing samples that
// do not fill a frame are ignored.
size_t Fbank::frame_count(size_t samples) {
  return samples < kFrameLength ? 0 : (samples - kFrameLength) / kFrameShift + 1;
}

std::vector<float> Fbank::compute_flat(std::span<const float> samples, size_t& frames) const {
  frames = frame_count(samples.size());
  const size_t bins = config_.num_mel_bins;
  std::vector<float> out(frames * bins);
  if (frames == 0) return out;
  std::vector<float> x(kPaddedWindow);
  std::vector<float> power(kSpectrumBins);
  std::vector<std::complex<double>> scratch(Plan::kHalf);
  for (size_t f = 0; f < frames; ++f) {
    const float* src = samples.data() + f * kFrameShift;
    float sum = 0.0f;
    for (size_t n = 0; n < kFrameLength; ++n) {
      x[n] = src[n] * config_.scale;
      sum += x[n];
    }
    // The transform reads 512 samples, so the 112 past the frame must be 0.
    std::fill(x.begin() + kFrameLength, x.end(), 0.0f);
    const float mean = sum / 400.0f;
    for (size_t n = 0; n < kFrameLength; ++n) x[n] -= mean;
    // Runs backwards so that x[n − 1] is still unfiltered when read. x[0] comes last and serves as
    // its own predecessor.
    for (size_t n = kFrameLength - 1; n >= 1; --n) x[n] -= kPreemph * x[n - 1];
    x[0] -= kPreemph * x[0];
    for (size_t n = 0; n < kFrameLength; ++n) x[n] *= window_[n];
    plan_->power(x.data(), power.data(), scratch);
    float* row = out.data() + f * bins;
    for (size_t i = 0; i < bins; ++i) {
      const float* w = filters_.data() + i * kSpectrumBins;
      float energy = 0.0f;
      // Weights outside [lo, hi) are 0 and add nothing.
      for (size_t k = filter_lo_[i]; k < filter_hi_[i]; ++k) energy += w[k] * power[k];
      row[i] = std::log(std::max(energy, kLogFloor));
    }
  }
  if (config_.subtract_mean) {
    // The sums in 64 bits, so that equal frames subtract to exactly 0.
    std::vector<double> sum(bins, 0.0);
    for (size_t f = 0; f < frames; ++f)
      for (size_t i = 0; i < bins; ++i) sum[i] += out[f * bins + i];
    std::vector<float> mean(bins);
    // `frames` is not 0 here, thanks to the early return above.
    for (size_t i = 0; i < bins; ++i) mean[i] = static_cast<float>(sum[i] / static_cast<double>(frames));
    for (size_t f = 0; f < frames; ++f)
      for (size_t i = 0; i < bins; ++i) out[f * bins + i] -= mean[i];
  }
  return out;
}

std::vector<std::vector<float>> Fbank::compute(std::span<const float> samples) const {
  size_t frames = 0;
  auto flat = compute_flat(samples, frames);
  const size_t bins = config_.num_mel_bins;
  std::vector<std::vector<float>> out(frames);
  for (size_t f = 0; f < frames; ++f) out[f].assign(flat.begin() + f * bins, flat.begin() + (f + 1) * bins);
  return out;
}

}  // namespace dravo::speaker
