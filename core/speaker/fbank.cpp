#include "core/speaker/fbank.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace dravo::speaker {

namespace {
constexpr double kTwoPi = 6.2831854820251465;  // 2π as a 32-bit float
constexpr float kLogFloor = 1.1920928955078125e-07f;  // 2^-23
constexpr float kPreemph = 0.97f;

double mel(double f) { return 1127.0 * std::log(1.0 + f / 700.0); }
}  // namespace

struct Fbank::Plan {
  kiss_fftr_cfg cfg = nullptr;
  Plan() : cfg(kiss_fftr_alloc(static_cast<int>(kPaddedWindow), 0, nullptr, nullptr)) {
    if (!cfg) throw std::bad_alloc();
  }
  ~Plan() { kiss_fftr_free(cfg); }
};

Fbank::Fbank(FbankConfig config) : config_(config), plan_(std::make_unique<Plan>()) {
  window_.resize(kFrameLength);
  for (size_t n = 0; n < kFrameLength; ++n) {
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
  const double delta = (mel(8000.0) - low) / static_cast<double>(bins + 1);
  for (size_t i = 0; i < bins; ++i) {
    double left = low + static_cast<double>(i) * delta;
    double centre = low + static_cast<double>(i + 1) * delta;
    double right = low + static_cast<double>(i + 2) * delta;
    for (size_t k = 0; k + 1 < kSpectrumBins; ++k) {
      double m = mel(31.25 * static_cast<double>(k));
      double w = std::max(0.0, std::min((m - left) / (centre - left), (right - m) / (right - centre)));
      filters_[i * kSpectrumBins + k] = static_cast<float>(w);
    }
  }
}

Fbank::~Fbank() = default;
Fbank::Fbank(Fbank&&) noexcept = default;
Fbank& Fbank::operator=(Fbank&&) noexcept = default;

size_t Fbank::frame_count(size_t samples) {
  return samples < kFrameLength ? 0 : (samples - kFrameLength) / kFrameShift + 1;
}

std::vector<float> Fbank::compute_flat(std::span<const float> samples, size_t& frames) const {
  frames = frame_count(samples.size());
  const size_t bins = config_.num_mel_bins;
  std::vector<float> out(frames * bins);
  if (frames == 0) return out;
  std::vector<float> x(kPaddedWindow);
  std::vector<kiss_fft_cpx> spec(kSpectrumBins);
  std::vector<float> power(kSpectrumBins);
  for (size_t f = 0; f < frames; ++f) {
    const float* src = samples.data() + f * kFrameShift;
    float sum = 0.0f;
    for (size_t n = 0; n < kFrameLength; ++n) {
      x[n] = src[n] * config_.scale;
      sum += x[n];
    }
    std::fill(x.begin() + kFrameLength, x.end(), 0.0f);
    const float mean = sum / 400.0f;
    for (size_t n = 0; n < kFrameLength; ++n) x[n] -= mean;
    for (size_t n = kFrameLength - 1; n >= 1; --n) x[n] -= kPreemph * x[n - 1];
    x[0] -= kPreemph * x[0];
    for (size_t n = 0; n < kFrameLength; ++n) x[n] *= window_[n];
    kiss_fftr(plan_->cfg, x.data(), spec.data());
    for (size_t k = 0; k < kSpectrumBins; ++k) power[k] = spec[k].r * spec[k].r + spec[k].i * spec[k].i;
    float* row = out.data() + f * bins;
    for (size_t i = 0; i < bins; ++i) {
      const float* w = filters_.data() + i * kSpectrumBins;
      float energy = 0.0f;
      for (size_t k = 0; k < kSpectrumBins; ++k) energy += w[k] * power[k];
      row[i] = std::log(std::max(energy, kLogFloor));
    }
  }
  if (config_.subtract_mean) {
    std::vector<float> mean(bins, 0.0f);
    for (size_t f = 0; f < frames; ++f)
      for (size_t i = 0; i < bins; ++i) mean[i] += out[f * bins + i];
    for (size_t i = 0; i < bins; ++i) mean[i] /= static_cast<float>(frames);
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
