// Sustained silence: 30 s at or below -50 dBFS after at least 1.5 s of audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/result.h"

namespace dravo::capture {

class SustainedSilenceDetector {
 public:
  static Result<SustainedSilenceDetector, std::string> make(uint32_t rate);
  // One interleaved chunk; returns the verdict after it.
  bool push(const float* samples, size_t n, uint16_t channels);

 private:
  explicit SustainedSilenceDetector(uint32_t rate) : rate_(rate) {}
  double threshold_dbfs_ = -50.0;
  uint64_t total_frames_ = 0;
  uint64_t quiet_frames_ = 0;
  uint32_t rate_;
  uint32_t quiet_ms_ = 30000;
  uint32_t min_audio_ms_ = 1500;
};

}  // namespace dravo::capture
