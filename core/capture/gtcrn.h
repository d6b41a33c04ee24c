// The GTCRN stage of the denoise chain: a 512-point STFT with hop 256, one model run
// per frame with recurrent caches, inverse transform, overlap-add, and a mix of 70 %
// denoised with 30 % dry signal. A stage belongs to one worker thread; the session it
// runs may be shared by stages on other threads (the runtime allows concurrent runs),
// while caches and buffers are each stage's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace dravo::ort {
class Session;
}

namespace dravo::capture {

struct GtcrnCaches {
  static constexpr size_t kConv = 16896, kTra = 96, kInter = 1056;
  std::vector<float> conv_cache = std::vector<float>(kConv, 0.0f);
  std::vector<float> tra_cache = std::vector<float>(kTra, 0.0f);
  std::vector<float> inter_cache = std::vector<float>(kInter, 0.0f);
};

// The model embedded in this build; empty when the build had none.
std::span<const uint8_t> embedded_gtcrn_model();

class GtcrnStage {
 public:
  static constexpr size_t kFft = 512, kHop = 256;

  // Builds a session (one intra-op thread, optimisation level 3) over `model`.
  static Result<std::shared_ptr<const ort::Session>, std::string> load(std::span<const uint8_t> model);
  // A stage over a session of its own.
  static Result<std::unique_ptr<GtcrnStage>, std::string> make(std::span<const uint8_t> model);
  // A stage over `session`, in the initial state.
  static Result<std::unique_ptr<GtcrnStage>, std::string> over(std::shared_ptr<const ort::Session> session);
  ~GtcrnStage();

  // Consumes 16 kHz samples; returns the samples whose overlap is complete.
  Result<std::vector<float>, std::string> push(const float* samples, size_t n);
  // After a failed push: every sample the stage had not emitted yet, in order (held-back
  // samples and the failed chunk). The stage starts afresh after it.
  std::vector<float> take_unemitted();
  // End of stream: the last (zero-padded) frame, capped at what was fed.
  Result<std::vector<float>, std::string> flush();
  // Back to the initial state (caches, buffers, counters).
  void reset();

  const GtcrnCaches& caches() const { return caches_; }
  uint64_t samples_in() const { return samples_in_; }
  uint64_t samples_out() const { return samples_out_; }

 private:
  GtcrnStage();
  Result<std::array<float, kFft>, std::string> run_frame(const float* frame);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::array<float, kFft> window_{};
  std::array<float, kFft> window_sq_{};
  GtcrnCaches caches_;
  std::vector<float> pending_;
  std::array<float, kHop> overlap_tail_{};
  std::array<float, kHop> overlap_weight_{};
  uint64_t samples_in_ = 0;
  uint64_t samples_out_ = 0;
};

}  // namespace dravo::capture
