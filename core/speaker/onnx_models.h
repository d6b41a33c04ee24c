// The speaker models over ONNX Runtime: `PyannoteSegmenter` and `OnnxEncoder` with the
// checks their loaders make before accepting a model, and `load_speaker_models`, which
// loads both from the registry's embedded bytes.
//
// Loading is safe from any thread (each loader builds its own session); a loaded model
// is used by one thread at a time, its owner.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/speaker/models.h"

namespace dravo::ort {
class Session;
}

namespace dravo::speaker {

class PyannoteSegmenter final : public SpeechSegmenter {
 public:
  static Result<std::unique_ptr<PyannoteSegmenter>, SegmenterError> load(const SpeakerModel& row,
                                                                         const ModelOrigin& origin, int intra_threads);
  ~PyannoteSegmenter() override;

  Result<std::vector<SpeechRun>, SegmenterError> runs(std::span<const float> samples, uint64_t window_start) override;
  size_t window_samples() const override { return kSegmenterWindow; }

 private:
  PyannoteSegmenter();
  std::unique_ptr<ort::Session> session_;
  std::string input_name_, output_name_;
  size_t classes_ = 0;
};

class OnnxEncoder final : public SpeakerEncoder {
 public:
  static Result<std::unique_ptr<OnnxEncoder>, EncoderError> load(const SpeakerModel& row, const ModelOrigin& origin,
                                                                 int intra_threads);
  ~OnnxEncoder() override;

  Result<std::vector<float>, EncoderError> embed(std::span<const float> samples) override;
  std::string space_id() const override { return space_id_; }
  size_t dim() const override { return dim_; }
  bool transposed() const { return transposed_; }

 private:
  explicit OnnxEncoder(FbankConfig config);
  std::unique_ptr<ort::Session> session_;
  std::string input_name_, output_name_;
  Fbank fbank_;
  std::string space_id_;
  size_t dim_ = 0;
  bool transposed_ = false;
};

// The layout of an encoder input declared with `dims`: true for [1, mel, T], false for
// [1, T, mel]; otherwise the `TensorShape` error saying why no layout fits.
Result<bool, EncoderError> mel_layout(std::span<const int64_t> dims, uint32_t mel_bins);

// Unit length by the sum of squares taken in order in 32-bit floats; a degenerate norm
// is the `Inference` error.
Result<std::vector<float>, EncoderError> normalise_embedding(std::span<const float> values);

struct SpeakerModels {
  std::unique_ptr<SpeakerEncoder> encoder;
  std::unique_ptr<SpeechSegmenter> segmenter;
};
using SpeakerModelError = std::variant<EncoderError, SegmenterError>;
std::string to_string(const SpeakerModelError& e);

// The encoder from the "resnet34lm" row, then the segmenter from the segmentation row,
// one intra-op thread each, from the bytes carried in the executable. The first failure
// is returned; the segmenter is not loaded when the encoder fails.
Result<SpeakerModels, SpeakerModelError> load_speaker_models();
// The same from the given rows and origins (the registry's, or a test's).
Result<SpeakerModels, SpeakerModelError> load_speaker_models(const SpeakerModel& encoder,
                                                             const ModelOrigin& encoder_origin,
                                                             const SpeakerModel& segmenter,
                                                             const ModelOrigin& segmenter_origin);

}  // namespace dravo::speaker
