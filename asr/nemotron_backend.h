// The compute half of the streaming model: the cache-aware encoder over one grain
// per stream (or two grains of two streams in one call) and greedy transducer
// decoding with the decoder-joint network. Only the engine thread calls a backend,
// one call at a time; the backend keeps no per-stream state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/asr/runtime/ort.h"
#include "core/base/result.h"

namespace dravo::asr {

// The streaming model's error: a kind prefix and a message.
struct NemotronError {
  enum class Kind : uint8_t { Ort, Model, Tokenizer, Config, Io };
  Kind kind;
  std::string message;
  static NemotronError ort(std::string m) { return {Kind::Ort, std::move(m)}; }
  static NemotronError model(std::string m) { return {Kind::Model, std::move(m)}; }
  std::string to_string() const;
  bool operator==(const NemotronError&) const = default;
};

template <typename T>
using NemotronResult = Result<T, NemotronError>;

// The names the backend feeds and reads; a graph without one of them is refused at load.
inline constexpr std::string_view kEncoderInputs[] = {
    "processed_signal", "processed_signal_length", "cache_last_channel", "cache_last_time", "cache_last_channel_len"};
inline constexpr std::string_view kEncoderOutputs[] = {"encoded", "encoded_len", "cache_last_channel_next",
                                                       "cache_last_time_next", "cache_last_channel_len_next"};
inline constexpr std::string_view kDecoderInputs[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                                      "input_states_2"};
inline constexpr std::string_view kDecoderOutputs[] = {"outputs", "output_states_1", "output_states_2"};

struct NemotronDims {
  uint64_t encoder_layers = 24;
  uint64_t model_width = 1024;
  uint64_t cache_length = 70;
  uint64_t conv_cache = 8;
  uint64_t decoder_width = 640;
  uint64_t decoder_layers = 2;
  uint64_t vocab_size = 0;
  uint64_t blank_id = 0;
};

struct EncoderCaches {
  std::vector<float> last_channel;  // [layers, 1, cache length, width]
  std::vector<float> last_time;     // [layers, 1, width, conv cache]
  int64_t last_channel_len = 0;
};

struct DecoderState {
  std::vector<float> state_1;  // [decoder layers, 1, decoder width]
  std::vector<float> state_2;
  uint32_t last_token = 0;
  bool operator==(const DecoderState&) const = default;
};

struct StreamState {
  EncoderCaches encoder;
  DecoderState decoder;
};

StreamState fresh_stream_state(const NemotronDims& dims);

struct GrainInput {
  std::vector<float> features;  // [1, 128, 65]
  StreamState state;
  int64_t valid_frames = 65;
};

struct EncoderOutput {
  std::vector<float> encoded;  // [1, width, frames]
  size_t width = 0;
  size_t frames = 0;
  std::vector<float> last_channel_next;
  std::vector<float> last_time_next;
  int64_t last_channel_len_next = 0;
  int64_t encoded_len = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual NemotronResult<std::vector<EncoderOutput>> encode(std::span<const GrainInput* const> grains) = 0;
  virtual NemotronResult<std::vector<uint64_t>> decode(const EncoderOutput& output, DecoderState& state) = 0;
  virtual Status<NemotronError> warm_up() = 0;
};

// One run of the decoder-joint: the scores (blank last) and the next states.
struct JointStep {
  std::vector<float> scores;
  std::vector<float> state_1;
  std::vector<float> state_2;
};
using JointFn = std::function<NemotronResult<JointStep>(std::span<const float> frame, const DecoderState& state)>;

// Index of the largest score; the lowest index wins ties, NaN never wins, 0 when
// nothing beats minus infinity.
size_t best_score(std::span<const float> scores);

// Greedy transducer decoding of one grain's frames: at most 10 symbols a frame, a
// frame ends on blank or on repeating the token it just emitted.
NemotronResult<std::vector<uint64_t>> greedy_decode(const EncoderOutput& output, DecoderState& state, uint64_t blank,
                                                    const JointFn& joint);

class NemotronBackend : public Backend {
 public:
  NemotronBackend(ort::Session encoder, ort::Session decoder, NemotronDims dims);
  NemotronResult<std::vector<EncoderOutput>> encode(std::span<const GrainInput* const> grains) override;
  NemotronResult<std::vector<uint64_t>> decode(const EncoderOutput& output, DecoderState& state) override;
  Status<NemotronError> warm_up() override;
  const NemotronDims& dims() const { return dims_; }

 private:
  ort::Session encoder_;
  ort::Session decoder_;
  NemotronDims dims_;
};

}  // namespace dravo::asr

DRAVO_FORMAT_AS_STRING(dravo::asr::NemotronError);
