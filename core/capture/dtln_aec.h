// DtlnAec: the meeting microphone's echo canceller, the two-stage DTLN-aec network with
// the system audio as reference. 16 kHz mono blocks of 128 samples in, 128 cleaned
// samples out, always 384 samples (24 ms) behind the microphone. After construction it
// never fails: a block whose transform or model run fails comes out as the dry
// microphone with the same delay (the first such failure is logged once).
//
// Each stage's recurrent state is as large as the model declares its state input
// ("input_5", "input_8"): [1, 2, 512, 2] for the 512-unit pair, [1, 2, 128, 2] for the
// 128-unit one. A state input with open or missing dimensions gets [1, 2, 512, 2].
//
// A canceller belongs to one thread; each of its sessions runs on one intra-op thread.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace dravo::capture {

// The two stages embedded in this build; empty when the build had none.
std::span<const uint8_t> embedded_dtln_stage1();
std::span<const uint8_t> embedded_dtln_stage2();

class DtlnAec {
 public:
  static constexpr size_t kBlock = 128, kFrame = 512, kBins = 257;

  // Over the embedded models. Error: "failed to load DTLN-aec stage {}: {}".
  static Result<std::unique_ptr<DtlnAec>, std::string> make();
  static Result<std::unique_ptr<DtlnAec>, std::string> make_with_models(std::span<const uint8_t> stage1,
                                                                        std::span<const uint8_t> stage2);
  ~DtlnAec();

  void process_block(std::span<const float, kBlock> mic, std::span<const float, kBlock> reference,
                     std::span<float, kBlock> out);
  // Back to the state of a new canceller (states, rings and overlap zeroed), without
  // loading the models again; the count of failed blocks carries on.
  void reset();
  // Blocks that fell back to the dry microphone.
  uint64_t failures() const { return failures_; }
  // The two states' shapes, as the models declare them.
  const std::vector<int64_t>& stage1_state_shape() const { return stage1_shape_; }
  const std::vector<int64_t>& stage2_state_shape() const { return stage2_shape_; }

 private:
  DtlnAec();
  Status<std::string> run_block();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::array<float, kFrame> fft_input_{};
  std::array<std::complex<float>, kBins> mic_spectrum_{};
  std::array<std::complex<float>, kBins> reference_spectrum_{};
  std::array<float, kFrame> estimate_{};
  std::vector<int64_t> stage1_shape_, stage2_shape_;
  std::vector<float> stage1_states_;
  std::vector<float> stage2_states_;
  std::array<float, kFrame> mic_ring_{};
  std::array<float, kFrame> reference_ring_{};
  std::array<float, kFrame> overlap_{};
  uint64_t failures_ = 0;
  std::array<float, kBins> mic_magnitude_{};
  std::array<float, kBins> reference_magnitude_{};
};

}  // namespace dravo::capture
