// The two speaker models (speech segmentation and speaker embedding): the built-in
// registry rows that describe them, where a session's model bytes come from, the two
// interfaces the speaker lane and the voices pass use, and their error types.
//
// The rows are constant data. The model bytes are carried in the executable when the
// build found the model files; a build without them has rows with no bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/speaker/fbank.h"
#include "core/speaker/speech_run.h"

namespace dravo::speaker {

enum class ModelKind : uint8_t { Encoder, Segmenter };
std::string_view model_kind_name(ModelKind kind);  // "Encoder", "Segmenter"

// A model-hub file: repository id, revision (a commit id) and path in the repository.
struct ModelSource {
  std::string repo;
  std::string revision;
  std::string path;
};

struct SpeakerModel {
  std::optional<FbankConfig> fbank;  // encoder rows only
  std::string id;
  std::string sha256;  // of the model file
  std::string license;
  ModelSource source;
  uint64_t size_bytes = 0;
  std::span<const uint8_t> bytes;  // empty: this build carries no such file
  uint32_t output_width = 0;       // encoder: embedding length; segmenter: class count
  uint32_t pipeline = 1;           // front-end revision, part of the space id
  ModelKind kind = ModelKind::Encoder;

  // "{id}:{first 16 characters of sha256}:p{pipeline}": embeddings compare only within one.
  std::string space_id() const;
};

// The registry's rows: "resnet34lm" (encoder) and "pyannote_segmentation_3_0".
const SpeakerModel& encoder_row();
const SpeakerModel& segmenter_row();
const SpeakerModel* find_speaker_model(std::string_view id);

// Where a session's model came from: a row and the bytes to load.
struct ModelOrigin {
  const SpeakerModel* row = nullptr;
  std::span<const uint8_t> bytes;
  static ModelOrigin embedded(const SpeakerModel& row) { return {&row, row.bytes}; }
  std::string to_string() const;  // "the embedded {id}"
};

struct SegmenterError {
  enum class Kind : uint8_t { Io, ChecksumMismatch, Model, Inference, TooLong, VoiceActivity };
  Kind kind = Kind::Model;
  std::string text;             // Io, Model, Inference, VoiceActivity
  std::string expected, found;  // ChecksumMismatch
  uint64_t got = 0, max = 0;    // TooLong

  static SegmenterError io(std::string t) { return {Kind::Io, std::move(t), {}, {}, 0, 0}; }
  static SegmenterError model(std::string t) { return {Kind::Model, std::move(t), {}, {}, 0, 0}; }
  static SegmenterError inference(std::string t) { return {Kind::Inference, std::move(t), {}, {}, 0, 0}; }
  static SegmenterError too_long(uint64_t got, uint64_t max) { return {Kind::TooLong, {}, {}, {}, got, max}; }
  std::string to_string() const;
  bool operator==(const SegmenterError&) const = default;
};

struct EncoderError {
  enum class Kind : uint8_t { Io, ChecksumMismatch, Model, TensorShape, Inference, TooShort };
  Kind kind = Kind::Model;
  std::string text;
  std::string expected, found;

  static EncoderError io(std::string t) { return {Kind::Io, std::move(t), {}, {}}; }
  static EncoderError model(std::string t) { return {Kind::Model, std::move(t), {}, {}}; }
  static EncoderError tensor_shape(std::string t) { return {Kind::TensorShape, std::move(t), {}, {}}; }
  static EncoderError inference(std::string t) { return {Kind::Inference, std::move(t), {}, {}}; }
  static EncoderError too_short() { return {Kind::TooShort, {}, {}, {}}; }
  std::string to_string() const;
  bool operator==(const EncoderError&) const = default;
};

// Finds the speech runs of one window of at most `window_samples` samples. Used by one
// thread at a time (its owner).
class SpeechSegmenter {
 public:
  virtual ~SpeechSegmenter() = default;
  virtual Result<std::vector<SpeechRun>, SegmenterError> runs(std::span<const float> samples,
                                                              uint64_t window_start) = 0;
  virtual size_t window_samples() const = 0;
};

// Turns a clip of one voice into a unit-length vector of `dim` values. Used by one
// thread at a time (its owner).
class SpeakerEncoder {
 public:
  virtual ~SpeakerEncoder() = default;
  virtual Result<std::vector<float>, EncoderError> embed(std::span<const float> samples) = 0;
  virtual std::string space_id() const = 0;
  virtual size_t dim() const = 0;
};

}  // namespace dravo::speaker

DRAVO_FORMAT_AS_STRING(dravo::speaker::SegmenterError);
DRAVO_FORMAT_AS_STRING(dravo::speaker::EncoderError);
