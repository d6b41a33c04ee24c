// The speaker encoder's feature front end: Kaldi-style log mel filterbank frames of a
// 16 kHz clip, 25 ms frames every 10 ms, in 32-bit floats with tables prepared once in
// 64-bit floats. An `Fbank` is built once per encoder; `compute` is safe to call from
// several threads at once (it keeps its scratch per call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dravo::speaker {

struct FbankConfig {
  uint32_t num_mel_bins = 80;
  float scale = 32768.0f;     // every sample is multiplied by it first
  bool hamming = true;        // false: the Povey window
  bool subtract_mean = true;  // subtract each bin's mean over the clip's frames
  bool operator==(const FbankConfig&) const = default;
};

inline constexpr size_t kFrameLength = 400;
inline constexpr size_t kFrameShift = 160;
inline constexpr size_t kPaddedWindow = 512;
inline constexpr size_t kSpectrumBins = kPaddedWindow / 2 + 1;

class Fbank {
 public:
  explicit Fbank(FbankConfig config);
  ~Fbank();
  Fbank(Fbank&&) noexcept;
  Fbank& operator=(Fbank&&) noexcept;

  // (N − 400) / 160 + 1 frames of `num_mel_bins` values; none below 400 samples.
  std::vector<std::vector<float>> compute(std::span<const float> samples) const;
  // The same frames laid one after another in one buffer; sets `frames`.
  std::vector<float> compute_flat(std::span<const float> samples, size_t& frames) const;

  static size_t frame_count(size_t samples);
  const std::vector<float>& window() const { return window_; }
  const std::vector<float>& filters() const { return filters_; }
  const FbankConfig& config() const { return config_; }

 private:
  FbankConfig config_;
  std::vector<float> window_;                  // 400
  std::vector<float> filters_;                 // num_mel_bins rows of 257
  std::vector<size_t> filter_lo_, filter_hi_;  // each row's non-zero bins
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace dravo::speaker
