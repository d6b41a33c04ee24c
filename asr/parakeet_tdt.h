// The token-and-duration transducer: our own front end (128 log-mel bands,
// normalised per band over the clip), the encoder and decoder-joint sessions over
// ONNX Runtime, the subword vocabulary and greedy decoding with durations.
// A model is used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "asr/nemotron_features.h"
#include "core/base/result.h"

namespace dravo::asr::tdt {

struct TimedToken {
  std::string text;  // the piece with its word mark shown as a space
  double start_s = 0;
  double end_s = 0;
};

struct Recognition {
  std::string text;
  std::vector<TimedToken> tokens;
};

// The graph files a model folder holds.
struct GraphFiles {
  std::string encoder = "encoder-model.int8.onnx";
  std::string decoder_joint = "decoder_joint-model.int8.onnx";
};

class TdtModel {
 public:
  // Requires a folder with "vocab.txt" (one "piece id" a line) and both graphs.
  static Result<TdtModel, std::string> load(const std::filesystem::path& folder, const GraphFiles& files = {});
  TdtModel(TdtModel&&) noexcept;
  TdtModel& operator=(TdtModel&&) noexcept;
  ~TdtModel();

  // 16 kHz mono samples to text with timed tokens.
  Result<Recognition, std::string> transcribe(std::span<const float> samples) const;

 private:
  struct Impl;
  explicit TdtModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Per-band normalisation of features laid out band-major (bands x frames):
// zero mean, unit (sample) deviation.
void normalize_per_band(std::vector<float>& values, size_t bands, size_t frames);

// The features the encoder is given, as the model's training computed them: the window
// centred in each frame, samples / 160 frames counted (the length the encoder is told),
// normalised per band over those frames; the one frame more that the padding gives is
// kept as zeros.
LogMel standard_features(const MelFilterbank& filterbank, std::span<const float> samples);

}  // namespace dravo::asr::tdt
