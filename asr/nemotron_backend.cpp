/*
 * Runs the encoder and decoder-joint graphs through ONNX Runtime and turns their outputs into
 * token ids and the state for a stream's next grain. Encoding stacks the caches of its grains into
 * one batch, runs the encoder once and cuts the results apart in the same order; decoding then
 * walks one grain's frames, running the decoder-joint symbol by symbol. Caches enter as const
 * input and come back in the output, so a failed encode changes no stream, whereas decoding
 * advances the caller's DecoderState in place. Failures come back as NemotronError values.
 */
#include "asr/nemotron_backend.h"

#include <cmath>
#include <limits>

#include <fmt/ranges.h>

namespace dravo::asr {
namespace {

// Counts runs of the joint, including the one that answers blank, so it also bounds the work when
// the network never scores blank highest.
constexpr int kMaxSymbolsPerFrame = 10;

NemotronError ort_error(const ort::OrtError& e) { return NemotronError::ort(e.message); }

// Reads a float output of `dims` dimensions; `label` names it in errors.
NemotronResult<std::vector<float>> float_output(const ort::Value& v, const char* label, size_t dims,
                                                std::vector<int64_t>* shape) {
  if (v.type() != ort::ElementType::Float) {
    return Err(NemotronError::model(fmt::format("Failed to extract {}: the tensor holds {}, not float32", label,
                                                ort::element_type_name(v.type()))));
  }
  auto s = v.shape();
  // Passing 0 for dims accepts any rank: encode does so for the encoder output and checks that
  // shape itself, and decode does so for the logits, which are read as one flat row.
  if (dims != 0 && s.size() != dims) {
    return Err(NemotronError::model(
        fmt::format("Failed to reshape {}: ShapeError/IncompatibleShape: shape [{}] is not {}-dimensional", label,
                    fmt::join(s, ", "), dims)));
  }
  if (shape) *shape = s;
  auto f = v.floats();
  return std::vector<float>(f.begin(), f.end());
}

NemotronResult<std::vector<int64_t>> int64_output(const ort::Value& v, const char* label) {
  if (v.type() != ort::ElementType::Int64) {
    return Err(NemotronError::model(
        fmt::format("Failed to extract {}: the tensor holds {}, not int64", label, ort::element_type_name(v.type()))));
  }
  auto i = v.int64s();
  return std::vector<int64_t>(i.begin(), i.end());
}

// Batch index `i` of a [layers, B, ...] array.
std::vector<float> batch_slice(const std::vector<float>& all, const std::vector<int64_t>& shape, size_t i) {
  // Layers come first in memory, so one grain's data lies in a separate run per layer. With shape
  // [2, 2, 3] and i = 1, inner is 12 / 4 = 3 and the runs start at (0 * 2 + 1) * 3 = 3 and (1 * 2
  // + 1) * 3 = 9.
  size_t layers = static_cast<size_t>(shape[0]), batch = static_cast<size_t>(shape[1]);
  size_t inner = layers && batch ? all.size() / (layers * batch) : 0;
  std::vector<float> out;
  out.reserve(layers * inner);
  for (size_t l = 0; l < layers; ++l) {
    auto from = all.begin() + static_cast<std::ptrdiff_t>((l * batch + i) * inner);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(inner));
  }
  return out;
}

// Stacks per-grain [layers, 1, ...] arrays along axis 1.
std::vector<float> stack_axis1(const std::vector<const std::vector<float>*>& parts, size_t layers) {
  std::vector<float> out;
  // The first part's length stands for the others, so parts must be equally long, which encode
  // checks beforehand; parts must not be empty, nor layers zero. Two parts of 6 values with 2
  // layers give inner = 3 and the order a0-a2, b0-b2, a3-a5, b3-b5, which batch_slice undoes.
  size_t inner = parts[0]->size() / layers;
  for (size_t l = 0; l < layers; ++l) {
    for (const auto* p : parts) {
      auto from = p->begin() + static_cast<std::ptrdiff_t>(l * inner);
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(inner));
    }
  }
  return out;
}

}  // namespace

std::string NemotronError::to_string() const {
  switch (kind) {
    case Kind::Ort: return "ONNX Runtime error: " + message;
    case Kind::Model: return "Model error: " + message;
    case Kind::Tokenizer: return "Tokenizer error: " + message;
    case Kind::Config: return "Config error: " + message;
    case Kind::Io: return "IO error: " + message;
  }
  return message;
}

StreamState fresh_stream_state(const NemotronDims& d) {
  StreamState s;
  // The batch axis has length 1 and drops out of the products: the default dims give 24 * 70 *
  // 1024 = 1,720,320 floats here and 24 * 1024 * 8 = 196,608 for last_time.
  s.encoder.last_channel.assign(d.encoder_layers * d.cache_length * d.model_width, 0.0f);
  s.encoder.last_time.assign(d.encoder_layers * d.model_width * d.conv_cache, 0.0f);
  s.encoder.last_channel_len = 0;
  s.decoder.state_1.assign(d.decoder_layers * d.decoder_width, 0.0f);
  s.decoder.state_2.assign(d.decoder_layers * d.decoder_width, 0.0f);
  // No token precedes the first frame, so the first joint call gets the blank id as its target.
  s.decoder.last_token = static_cast<uint32_t>(d.blank_id);
  return s;
}

size_t best_score(std::span<const float> scores) {
  size_t best = 0;
  float max = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > max) {  // false for NaN
      max = scores[i];
      best = i;
    }
  }
  return best;
}

// An error partway through discards the tokens found so far but leaves state advanced by them, so
// a caller that may retry has to pass a copy.
NemotronResult<std::vector<uint64_t>> greedy_decode(const EncoderOutput& out, DecoderState& state, uint64_t blank,
                                                    const JointFn& joint) {
  std::vector<uint64_t> tokens;
  auto frames = static_cast<size_t>(std::max<int64_t>(out.encoded_len, 0));
  if (frames > out.frames) frames = out.frames;  // a malformed length decodes what is there
  std::vector<float> frame(out.width);
  for (size_t t = 0; t < frames; ++t) {
    // Encoded data is stored channel by channel, so a frame is a column gathered with a stride of
    // out.frames: with 7 frames, channel 2 of frame 3 sits at 2 * 7 + 3 = 17.
    for (size_t c = 0; c < out.width; ++c) frame[c] = out.encoded[c * out.frames + t];
    bool emitted = false;
    for (int symbols = 0; symbols < kMaxSymbolsPerFrame;) {
      auto step = joint(frame, state);
      ++symbols;
      if (!step) return Err(step.error());
      uint64_t k = best_score(step->scores);
      // On blank the new states are thrown away: the decoder moves on only with an emitted token,
      // so the next frame is joined with the same state.
      if (k == blank) break;
      // Since emitted starts false for each frame, a token equal to the last one of an earlier
      // frame still counts. If the previous frame ended with 5 and this one scores 5 twice, the
      // first is kept and the second ends the frame.
      if (emitted && k == state.last_token) break;
      tokens.push_back(k);
      state.last_token = static_cast<uint32_t>(k);
      state.state_1 = std::move(step->state_1);
      state.state_2 = std::move(step->state_2);
      emitted = true;
    }
  }
  return tokens;
}

NemotronBackend::NemotronBackend(ort::Session encoder, ort::Session decoder, NemotronDims dims)
    : encoder_(std::move(encoder)), decoder_(std::move(decoder)), dims_(dims) {}

NemotronResult<std::vector<EncoderOutput>> NemotronBackend::encode(std::span<const GrainInput* const> grains) {
  const size_t batch = grains.size();
  const auto B = static_cast<int64_t>(batch);
  std::vector<const std::vector<float>*> channel, time;
  std::vector<float> features;
  std::vector<int64_t> lengths, cache_lens;
  for (const GrainInput* g : grains) {
    // The tensors take their shapes from one set of sizes for the whole batch, so a grain of
    // another size would shift the rows after it. At least one grain is required, as grains[0] is
    // read below.
    if (g->features.size() != grains[0]->features.size() ||
        g->state.encoder.last_channel.size() != grains[0]->state.encoder.last_channel.size() ||
        g->state.encoder.last_time.size() != grains[0]->state.encoder.last_time.size()) {
      return Err(NemotronError::model("Failed to stack rows: ShapeError/IncompatibleShape: incompatible shapes"));
    }
    features.insert(features.end(), g->features.begin(), g->features.end());
    lengths.push_back(g->valid_frames);
    cache_lens.push_back(g->state.encoder.last_channel_len);
    channel.push_back(&g->state.encoder.last_channel);
    time.push_back(&g->state.encoder.last_time);
  }
  const auto L = static_cast<int64_t>(dims_.encoder_layers);
  const int64_t frames = static_cast<int64_t>(grains[0]->features.size() / 128);
  const int64_t fs[] = {B, 128, frames}, bs[] = {B};
  const int64_t cs[] = {L, B, static_cast<int64_t>(dims_.cache_length), static_cast<int64_t>(dims_.model_width)};
  const int64_t ts[] = {L, B, static_cast<int64_t>(dims_.model_width), static_cast<int64_t>(dims_.conv_cache)};
  // Features have the batch axis first and can simply be appended, but caches have layers first
  // and must be interleaved per layer. A single grain's cache already has the wanted layout.
  auto stacked_channel = batch == 1 ? *channel[0] : stack_axis1(channel, dims_.encoder_layers);
  auto stacked_time = batch == 1 ? *time[0] : stack_axis1(time, dims_.encoder_layers);
  auto f = ort::Value::copy_of(std::span<const float>(features), fs);
  auto len = ort::Value::copy_of(std::span<const int64_t>(lengths), bs);
  auto ch = ort::Value::copy_of(std::span<const float>(stacked_channel), cs);
  auto tm = ort::Value::copy_of(std::span<const float>(stacked_time), ts);
  auto cl = ort::Value::copy_of(std::span<const int64_t>(cache_lens), bs);
  for (auto* v : {&f, &len, &ch, &tm, &cl}) {
    if (!*v) return Err(ort_error(v->error()));
  }
  auto run = encoder_.run(
      {{"processed_signal", &*f},
       {"processed_signal_length", &*len},
       {"cache_last_channel", &*ch},
       {"cache_last_time", &*tm},
       {"cache_last_channel_len", &*cl}},
      {"encoded", "encoded_len", "cache_last_channel_next", "cache_last_time_next", "cache_last_channel_len_next"});
  if (!run) return Err(ort_error(run.error()));
  auto& o = *run;
  std::vector<int64_t> enc_shape, ch_shape, tm_shape;
  auto encoded = float_output(o[0], "encoder output", 0, &enc_shape);
  if (!encoded) return Err(encoded.error());
  if (enc_shape.size() != 3 || enc_shape[0] != B ||
      static_cast<size_t>(enc_shape[0] * enc_shape[1] * enc_shape[2]) != encoded->size()) {
    return Err(NemotronError::model(fmt::format(
        "Failed to reshape encoder output: ShapeError/IncompatibleShape: shape [{}]", fmt::join(enc_shape, ", "))));
  }
  auto enc_len = int64_output(o[1], "encoded_len");
  if (!enc_len) return Err(enc_len.error());
  auto ch_next = float_output(o[2], "cache_last_channel", 4, &ch_shape);
  if (!ch_next) return Err(ch_next.error());
  auto tm_next = float_output(o[3], "cache_last_time", 4, &tm_shape);
  if (!tm_next) return Err(tm_next.error());
  auto cl_next = int64_output(o[4], "cache_len");
  if (!cl_next) return Err(cl_next.error());
  // The loop below slices by batch index without further checks, so the outputs have to cover the
  // batch first. The caches carry it on axis 1, behind the layers.
  if (enc_len->size() < batch || cl_next->size() < batch || ch_shape[1] != B || tm_shape[1] != B) {
    return Err(NemotronError::model("Failed to reshape encoder output: batch size mismatch"));
  }

  std::vector<EncoderOutput> outputs(batch);
  const auto width = static_cast<size_t>(enc_shape[1]), t = static_cast<size_t>(enc_shape[2]);
  for (size_t i = 0; i < batch; ++i) {
    EncoderOutput& out = outputs[i];
    out.width = width;
    out.frames = t;
    auto from = encoded->begin() + static_cast<std::ptrdiff_t>(i * width * t);
    out.encoded.assign(from, from + static_cast<std::ptrdiff_t>(width * t));
    // Moving out of the result inside the loop works because a batch of 1 passes here once.
    out.last_channel_next = batch == 1 ? std::move(*ch_next) : batch_slice(*ch_next, ch_shape, i);
    out.last_time_next = batch == 1 ? std::move(*tm_next) : batch_slice(*tm_next, tm_shape, i);
    out.last_channel_len_next = (*cl_next)[i];
    out.encoded_len = (*enc_len)[i];
  }
  return outputs;
}

NemotronResult<std::vector<uint64_t>> NemotronBackend::decode(const EncoderOutput& output, DecoderState& state) {
  const int64_t fs[] = {1, static_cast<int64_t>(output.width), 1};
  const int64_t ss[] = {static_cast<int64_t>(dims_.decoder_layers), 1, static_cast<int64_t>(dims_.decoder_width)};
  const int64_t target_shape[] = {1, 1}, one[] = {1};
  JointFn joint = [&](std::span<const float> frame, const DecoderState& s) -> NemotronResult<JointStep> {
    auto f = ort::Value::copy_of(frame, fs);
    if (!f) {
      return Err(NemotronError::model("Failed to reshape frame: " + f.error().message));
    }
    const int32_t target[] = {static_cast<int32_t>(s.last_token)}, length[] = {1};
    auto tg = ort::Value::copy_of(std::span<const int32_t>(target), target_shape);
    auto tl = ort::Value::copy_of(std::span<const int32_t>(length), one);
    auto s1 = ort::Value::copy_of(std::span<const float>(s.state_1), ss);
    auto s2 = ort::Value::copy_of(std::span<const float>(s.state_2), ss);
    for (auto* v : {&tg, &tl, &s1, &s2}) {
      if (!*v) return Err(ort_error(v->error()));
    }
    auto run = decoder_.run({{"encoder_outputs", &*f},
                             {"targets", &*tg},
                             {"target_length", &*tl},
                             {"input_states_1", &*s1},
                             {"input_states_2", &*s2}},
                            {"outputs", "output_states_1", "output_states_2"});
    if (!run) return Err(ort_error(run.error()));
    auto scores = float_output((*run)[0], "logits", 0, nullptr);
    if (!scores) return Err(scores.error());
    auto n1 = float_output((*run)[1], "state_1", 3, nullptr);
    if (!n1) return Err(n1.error());
    auto n2 = float_output((*run)[2], "state_2", 3, nullptr);
    if (!n2) return Err(n2.error());
    return JointStep{std::move(*scores), std::move(*n1), std::move(*n2)};
  };
  return greedy_decode(output, state, dims_.blank_id, joint);
}

// Pushes a batch of two zero grains through encode and its output checks, so that a graph unable
// to take pairs fails before a stream depends on it. The same grain can stand in both slots
// because encode only reads its inputs. The decoder is not run.
Status<NemotronError> NemotronBackend::warm_up() {
  GrainInput zero{std::vector<float>(128 * 65, 0.0f), fresh_stream_state(dims_), 65};
  const GrainInput* both[] = {&zero, &zero};
  auto out = encode(both);
  if (!out) return Err(out.error());
  return {};
}

}  // namespace dravo::asr
