/*
 * Adds audio chunks to a total frame count and to a run of unbroken quiet frames, and reports
 * silence once both, taken as time at the fixed rate, reach their limits.
 */
#include "core/capture/silence.h"

#include <algorithm>
#include <cmath>

#include "core/base/saturating.h"
#include "core/capture/levels.h"

namespace dravo::capture {

Result<SustainedSilenceDetector, std::string> SustainedSilenceDetector::make(uint32_t rate) {
  if (rate == 0) return Err(std::string("SustainedSilenceDetector cannot be built with a zero sample rate"));
  return SustainedSilenceDetector(rate);
}

bool SustainedSilenceDetector::push(const float* s, size_t n, uint16_t channels) {
  // Zero channels count as one. Samples past the last whole frame are ignored: 5 samples in 2
  // channels give 2 frames.
  size_t ch = std::max<size_t>(channels, 1);
  uint64_t frames = n / ch;
  if (frames == 0) return false;
  total_frames_ = saturating_add(total_frames_, frames);
  double sum = 0;
  size_t count = static_cast<size_t>(frames) * ch;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(s[i]) * s[i];
  double level = to_dbfs(std::sqrt(sum / static_cast<double>(count)));
  // The whole chunk gets one level over all channels, so a single loud chunk restarts the quiet
  // run.
  if (level > threshold_dbfs_) quiet_frames_ = 0;
  else quiet_frames_ = saturating_add(quiet_frames_, frames);
  // At 48000 Hz, 30000 ms is reached at exactly 1440000 frames.
  auto ge = [](uint64_t frames, uint64_t rate, uint64_t ms) {
    // frames * 1000 >= rate * ms, without overflow
    return static_cast<unsigned __int128>(frames) * 1000 >= static_cast<unsigned __int128>(rate) * ms;
  };
  return ge(total_frames_, rate_, min_audio_ms_) && ge(quiet_frames_, rate_, quiet_ms_);
}

}  // namespace dravo::capture
