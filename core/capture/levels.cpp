/*
 * Measures and filters audio samples. HighPass and RmsWindows carry state from one call to the
 * next, so a stream can be fed in chunks of varying size; RmsWindows yields linear values that
 * noise_floor_dbfs can rank and convert.
 */
#include "core/capture/levels.h"

#include <algorithm>
#include <cmath>

namespace dravo::capture {

double to_dbfs(double x) { return x > 0 ? std::max(20.0 * std::log10(x), kFloorDbfs) : kFloorDbfs; }

HighPass::HighPass(double cutoff_hz, uint32_t rate) {
  double w0 = 2 * M_PI * cutoff_hz / rate;
  double alpha = std::sin(w0) / std::sqrt(2.0);
  double c = std::cos(w0);
  double a0 = 1 + alpha;
  // b0 + b1 + b2 is zero, so a constant offset is filtered out.
  b0_ = b2_ = (1 + c) / 2 / a0;
  b1_ = -(1 + c) / a0;
  a1_ = -2 * c / a0;
  a2_ = (1 - alpha) / a0;
}

void HighPass::process(float* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    double x = s[i];
    double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    s[i] = static_cast<float>(y);
  }
}

void RmsWindows::push(const float* samples, size_t n) {
  // A zero window would keep the loop below running forever.
  if (window_ == 0) return;
  buffer_.insert(buffer_.end(), samples, samples + n);
  size_t at = 0;
  while (buffer_.size() - at >= window_) {
    double sum = 0;
    for (size_t i = 0; i < window_; ++i) sum += static_cast<double>(buffer_[at + i]) * buffer_[at + i];
    values_.push_back(std::sqrt(sum / static_cast<double>(window_)));
    at += window_;
  }
  // The incomplete window stays for the next push: with a window of 4, 6 samples give one value
  // and leave 2.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
}

double noise_floor_dbfs(std::vector<double> values) {
  if (values.empty()) return kFloorDbfs;
  std::sort(values.begin(), values.end());
  // The values are now ascending: 11 of them pick index 1, while 5 or fewer pick the smallest.
  auto idx = static_cast<size_t>(std::round(static_cast<double>(values.size() - 1) * 0.1));
  return to_dbfs(values[idx]);
}

void StreamLevels::add(const float* s, size_t n) {
  count += n;
  for (size_t i = 0; i < n; ++i) {
    sum_sq += static_cast<double>(s[i]) * s[i];
    peak = std::max(peak, std::fabs(s[i]));
    if (s[i] != 0.0f) all_zero = false;
  }
}

double StreamLevels::rms_dbfs() const {
  double rms = count ? std::sqrt(sum_sq / static_cast<double>(count)) : 0.0;
  return to_dbfs(rms);
}

}  // namespace dravo::capture
