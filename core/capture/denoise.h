// StreamingDenoiser: the cleaning chain between a capture device and everything
// downstream. Device-rate mono in, 16 kHz mono out: input level windows, a 90 Hz
// high-pass, the streaming resampler, the GTCRN stage, output level windows.
//
// `strict` picks the failure policy: true returns the first failure (meeting tracks),
// false logs it and passes the audio on un-denoised (dictation). A chain belongs to one
// worker thread. Chains over the embedded model share one ONNX Runtime session, loaded
// by the first chain that needs it; each chain's stage has caches and buffers of its
// own, so a chain starts exactly as one over a new session would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/capture/capture_types.h"
#include "core/capture/gtcrn.h"
#include "core/capture/levels.h"
#include "core/capture/resample.h"

namespace dravo::capture {

class StreamingDenoiser {
 public:
  // The chain over the embedded model (or none with `without_model`). Before it returns, a
  // throwaway chain of the same kind runs over silence, so that the first chunk's code is
  // in memory before a stream feeds the chain.
  static Result<StreamingDenoiser, std::string> make(uint32_t rate, bool without_model);
  // The chain over the given model bytes (tests, other builds of the model).
  static Result<StreamingDenoiser, std::string> make_with_model(uint32_t rate, std::span<const uint8_t> model);

  StreamingDenoiser(StreamingDenoiser&&) noexcept = default;
  StreamingDenoiser& operator=(StreamingDenoiser&&) noexcept = default;

  Result<std::vector<float>, std::string> process(const float* samples, size_t n, bool strict);
  Result<std::vector<float>, std::string> process(const std::vector<float>& s, bool strict) {
    return process(s.data(), s.size(), strict);
  }
  Result<std::vector<float>, std::string> flush(bool strict);
  DenoiseReport report() const;

  // Stage costs in milliseconds, read by the audio worker for its breakdown.
  double high_pass_ms() const { return high_pass_ms_; }
  double resample_ms() const { return resample_ms_; }
  double gtcrn_ms() const { return gtcrn_ms_; }
  uint64_t frames_in() const { return frames_in_; }
  uint64_t frames_out() const { return frames_out_; }
  bool flush_lost() const { return flush_lost_; }
  const GtcrnStage* gtcrn() const { return gtcrn_.get(); }

  // Restarts the chain for a new interval: new resampler, zeroed filter and stage state,
  // counters back to 0; levels, timings and flush_lost survive.
  Status<std::string> restart();

 private:
  StreamingDenoiser(uint32_t rate);
  enum class Stage : uint8_t { None, Embedded };
  static Result<StreamingDenoiser, std::string> build(uint32_t rate, Stage stage);

  RmsWindows input_levels_;
  RmsWindows output_levels_;
  std::optional<StreamingResampler> resampler_;
  std::unique_ptr<GtcrnStage> gtcrn_;
  HighPass high_pass_;
  uint64_t frames_in_ = 0;
  uint64_t frames_out_ = 0;
  double total_ms_ = 0;
  double flush_ms_ = 0;
  double high_pass_ms_ = 0;
  double resample_ms_ = 0;
  double gtcrn_ms_ = 0;
  uint32_t input_rate_hz_;
  bool flush_lost_ = false;
  std::vector<float> scratch_;
};

enum class IntervalState : uint8_t { Open = 0, Drained = 1, Invalid = 2 };

// A meeting track's chain with its place on the track's timeline.
struct TrackedDenoiser {
  StreamingDenoiser chain;
  uint64_t position = 0;
  uint64_t high_water = 0;
  IntervalState interval = IntervalState::Open;

  // Restarts at `origin`, which must not overlap audio already returned.
  Status<std::string> reset_at(uint64_t origin);
};

}  // namespace dravo::capture
