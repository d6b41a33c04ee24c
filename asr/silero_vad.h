// The Silero voice-activity detector: the published model, embedded in the
// program, run by ONNX Runtime one 512-sample window (32 ms at 16 kHz) at a time.
// `analyze` keeps recurrent state, so one detector serves one thread at a time.
// A live segmenter analyses its growing buffer from the start every few hundred
// milliseconds: the detector keeps the frames and states of the whole windows it read
// last, and a clip that begins with the same samples is read on from where they end
// (the frames are those of a fresh reading, to the bit).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/asr/vad.h"

namespace dravo::ort {
class Session;
}

namespace dravo::asr {

// The embedded model's bytes; empty in a build made without it.
std::span<const uint8_t> embedded_silero_model();

class SileroVad : public VadEngine {
 public:
  static Result<SileroVad, std::string> load_with_threshold(float threshold);
  // Over other model bytes of the same interface (tests).
  static Result<SileroVad, std::string> load_from_bytes(std::span<const uint8_t> model, float threshold);
  SileroVad(SileroVad&&) noexcept;
  SileroVad& operator=(SileroVad&&) noexcept;
  ~SileroVad() override;

  std::string_view name() const override;
  // Frames of the clip at 16 kHz; failures are `InferenceFailed` carrying the text.
  Result<VadAnalysis, AsrError> analyze(std::span<const float> samples, uint32_t sample_rate) override;
  float threshold() const { return threshold_; }

 private:
  SileroVad(std::unique_ptr<ort::Session> session, float threshold);
  using State = std::array<float, 256>;
  // Runs the model on one window (its context first); `state` is read and replaced.
  Result<float, AsrError> run_window(std::span<const float> window, State& state);

  std::unique_ptr<ort::Session> session_;
  float threshold_;
  // The last clip's whole windows: their samples, frames and the state after each.
  std::vector<float> read_;
  std::vector<SpeechFrame> read_frames_;
  std::vector<State> read_states_;
};

}  // namespace dravo::asr
