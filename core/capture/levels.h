// Level arithmetic shared by the capture chain: dBFS with the -120 floor, the 90 Hz
// high-pass filter, windowed RMS and the 10th-percentile noise floor. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo::capture {

inline constexpr double kFloorDbfs = -120.0;

// 20·log10(x) floored at -120; -120 for x <= 0.
double to_dbfs(double x);

// Second-order high-pass (Audio EQ Cookbook, Q = 1/√2), Direct Form I in double.
class HighPass {
 public:
  HighPass(double cutoff_hz, uint32_t rate);
  void process(float* samples, size_t n);
  void reset() { x1_ = x2_ = y1_ = y2_ = 0; }

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

class RmsWindows {
 public:
  explicit RmsWindows(uint64_t window) : window_(window) {}
  void push(const float* samples, size_t n);
  const std::vector<double>& values() const { return values_; }

 private:
  uint64_t window_;
  std::vector<float> buffer_;
  std::vector<double> values_;
};

double noise_floor_dbfs(std::vector<double> values);

// Running levels of a whole stream: peak, mean square, all-zero.
struct StreamLevels {
  uint64_t count = 0;
  double sum_sq = 0;
  float peak = 0;
  bool all_zero = true;
  void add(const float* samples, size_t n);
  double peak_dbfs() const { return to_dbfs(peak); }
  double rms_dbfs() const;
  // Silent: peak at or below -60 dBFS, or every sample exactly zero.
  bool is_silent() const { return all_zero || peak_dbfs() <= -60.0; }
};

}  // namespace dravo::capture
