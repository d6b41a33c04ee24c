/*
 * Opens two ONNX models through ONNX Runtime and runs them: one turns a window of audio samples
 * into speech runs, the other turns a clip into a unit-length voice embedding. Both loaders first
 * check the registry row and that the origin carries bytes, then open a session and compare its
 * declared inputs and outputs with what will be fed and read. The objects are built after those
 * checks, so their run methods rely on the tensor names, widths and layout stored at load. Sizes a
 * model may leave open at load are checked against the real output after a run. Failures travel
 * back as Result errors that name the model or tensor concerned.
 */
#include "core/speaker/onnx_models.h"

#include <fmt/format.h>

#include <cmath>

#include "core/asr/runtime/ort.h"

namespace dravo::speaker {

namespace {

std::string dims_text(std::span<const int64_t> dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

std::string quote(std::string_view name) { return fmt::format("\"{}\"", name); }

std::string names_text(const std::vector<ort::IoInfo>& ios) {
  std::vector<std::string> q;
  for (const auto& io : ios) q.push_back(quote(io.name));
  return fmt::format("[{}]", fmt::join(q, ", "));
}

std::string type_text(const ort::IoInfo& io) {
  if (!io.is_tensor) return "not a tensor";
  return fmt::format("tensor({})", ort::element_type_name(io.type));
}

// Session steps shared by both loaders; every failure is the text of a `Model` error.
Result<ort::Session, std::string> open_session(const ModelOrigin& origin, int intra_threads) {
  // The environment comes first because ONNX Runtime needs one before it can create a session.
  if (auto env = ort::ensure_environment(); !env)
    return Err("could not create the ONNX Runtime environment: " + env.error().message);
  auto options = ort::SessionOptions::create();
  if (!options) return Err("could not create the ONNX Runtime environment: " + options.error().message);
  if (auto st = options->set_intra_op_threads(intra_threads); !st)
    return Err(fmt::format("could not set intra_threads={}: {}", intra_threads, st.error().message));
  // With the CPU arena off, ONNX Runtime does not keep a growing memory pool between runs, at the
  // cost of more allocation work while running.
  if (auto st = options->set_cpu_memory_arena(false); !st)
    return Err("could not register the CPU execution provider: " + st.error().message);
  auto session = ort::Session::from_bytes(origin.bytes, *options);
  if (!session)
    return Err(fmt::format("{}: could not load the ONNX model: {}", origin.to_string(), session.error().message));
  return std::move(*session);
}

// A fixed dimension of the declared shape that differs from the expected one.
bool shape_mismatch(std::span<const int64_t> declared, std::span<const int64_t> expected) {
  // A different rank is a mismatch even when the declared dimensions are all dynamic. The check
  // also keeps the loop below inside both spans.
  if (declared.size() != expected.size()) return true;
  // Zero and negative dimensions count as dynamic and match anything. Against an expected [1, 1,
  // 100], a declared [-1, 1, -1] passes, while [2, 1, -1] fails on axis 0.
  for (size_t i = 0; i < declared.size(); ++i)
    if (declared[i] > 0 && declared[i] != expected[i]) return true;
  return false;
}

// Runs a one-input session and takes its named f32 output; the text of an
// `Inference` error otherwise.
Result<ort::Value, std::string> run_once(const ort::Session& session, const std::string& input_name,
                                         const ort::Value& input, const std::string& output_name) {
  // The feed holds a pointer to the caller's tensor, so that tensor has to stay alive until the
  // run returns.
  ort::NamedValue feed{input_name, &input};
  const std::string names[] = {output_name};
  auto outputs = session.run(std::span<const ort::NamedValue>(&feed, 1), names);
  if (!outputs) return Err("inference failed: " + outputs.error().message);
  // Covers both an empty result list and a result slot that holds no tensor; indexing or reading
  // either one below would be invalid.
  if (outputs->empty() || (*outputs)[0].empty())
    return Err(fmt::format("the session produced no {} tensor", quote(output_name)));
  auto value = std::move((*outputs)[0]);
  // The element type is settled here so that callers can read the value as floats without checking
  // it again. For the encoder this is the one place where the output type is tested, since its
  // loader looks at the output's shape alone.
  if (value.type() != ort::ElementType::Float)
    return Err(fmt::format("could not read {}: the tensor holds {}", quote(output_name),
                           ort::element_type_name(value.type())));
  return value;
}

std::string not_in_build(const SpeakerModel& row) { return fmt::format("the {} model is not in this build", row.id); }

}  // namespace

// The constructor and destructor are defined in this file because the header only forward-declares
// ort::Session, and unique_ptr needs the complete type to destroy it.
PyannoteSegmenter::PyannoteSegmenter() = default;
PyannoteSegmenter::~PyannoteSegmenter() = default;

Result<std::unique_ptr<PyannoteSegmenter>, SegmenterError> PyannoteSegmenter::load(const SpeakerModel& row,
                                                                                   const ModelOrigin& origin,
                                                                                   int intra_threads) {
  if (row.kind != ModelKind::Segmenter)
    return Err(SegmenterError::model(
        fmt::format("{} is a {} row; this loader opens the segmenter's own row", row.id, model_kind_name(row.kind))));
  // A row without bytes is reported as an Io error, apart from the Model errors below, so a caller
  // can tell an absent model from an unsuitable one.
  if (origin.bytes.empty()) return Err(SegmenterError::io(not_in_build(row)));
  auto session = open_session(origin, intra_threads);
  if (!session) return Err(SegmenterError::model(session.error()));
  const auto origin_text = origin.to_string();
  const auto& inputs = session->inputs();
  if (inputs.size() != 1)
    return Err(
        SegmenterError::model(fmt::format("{}: this segmenter feeds one waveform, but the model declares {} inputs {}",
                                          origin_text, inputs.size(), names_text(inputs))));
  const auto& in = inputs[0];
  if (!in.is_tensor || in.type != ort::ElementType::Float)
    return Err(SegmenterError::model(fmt::format("{} input {} is {}; this segmenter feeds a raw f32 waveform",
                                                 origin_text, quote(in.name), type_text(in))));
  // runs() feeds exactly this shape on each call. A model with a fixed, different window length is
  // refused at load instead of failing at its first run.
  const int64_t expected[] = {1, 1, static_cast<int64_t>(kSegmenterWindow)};
  if (shape_mismatch(in.shape, expected))
    return Err(SegmenterError::model(fmt::format("{} input {} is {}; this segmenter feeds one [1, 1, {}] f32 waveform",
                                                 origin_text, quote(in.name), dims_text(in.shape), kSegmenterWindow)));
  const auto& outputs = session->outputs();
  if (outputs.size() != 1)
    return Err(SegmenterError::model(fmt::format("{}: expected one powerset output, found {} {}", origin_text,
                                                 outputs.size(), names_text(outputs))));
  const auto& out = outputs[0];
  if (!out.is_tensor || out.type != ort::ElementType::Float)
    return Err(SegmenterError::model(fmt::format("{} output {} is {}; this segmenter reads f32 powerset logits",
                                                 origin_text, quote(out.name), type_text(out))));
  std::unique_ptr<PyannoteSegmenter> s(new PyannoteSegmenter());
  s->session_ = std::make_unique<ort::Session>(std::move(*session));
  s->input_name_ = in.name;
  s->output_name_ = out.name;
  // The class count comes from the registry row, and the model's declared output width is not
  // compared with it here. runs() makes that comparison on the real output.
  s->classes_ = row.output_width;
  return s;
}

Result<std::vector<SpeechRun>, SegmenterError> PyannoteSegmenter::runs(std::span<const float> samples,
                                                                       uint64_t window_start) {
  // Longer input is refused rather than cut, so no audio is dropped silently. Callers split their
  // audio by window_samples().
  if (samples.size() > kSegmenterWindow) return Err(SegmenterError::too_long(samples.size(), kSegmenterWindow));
  // Shorter input is padded with zeros at the end, so the model sees a full window; empty input
  // becomes a window of silence. The buffer is a local of this method because the input tensor is
  // a view over it and must not outlive it.
  std::vector<float> buffer(kSegmenterWindow, 0.0f);
  std::copy(samples.begin(), samples.end(), buffer.begin());
  const int64_t shape[] = {1, 1, static_cast<int64_t>(kSegmenterWindow)};
  auto input = ort::Value::view(std::span<float>(buffer), shape);
  if (!input) return Err(SegmenterError::inference("could not build the input tensor: " + input.error().message));
  auto output = run_once(*session_, input_name_, *input, output_name_);
  if (!output) return Err(SegmenterError::inference(output.error()));
  const auto& value = *output;
  auto shape_out = value.shape();
  // The class axis is the last one. A scalar output counts as 0 classes, and a negative size is
  // raised to 0 before the cast, which would otherwise turn -1 into a huge count.
  size_t last = shape_out.empty() ? 0 : static_cast<size_t>(std::max<int64_t>(shape_out.back(), 0));
  if (last != classes_)
    return Err(SegmenterError::inference(
        fmt::format("the model emitted {} powerset classes, but the registry row says {}", last, classes_)));
  // The decoder gets the unpadded sample count, not the window length, so it can tell real audio
  // from the zeros added above.
  return decode_powerset(value.floats(), classes_, samples.size(), window_start);
}

Result<bool, EncoderError> mel_layout(std::span<const int64_t> dims, uint32_t mel_bins) {
  const int64_t mel = mel_bins;
  if (dims.size() != 3)
    return Err(EncoderError::tensor_shape(
        fmt::format("input shape {} has rank {}; this encoder feeds one clip at a time, as [1, T, {}] or [1, {}, T]",
                    dims_text(dims), dims.size(), mel_bins, mel_bins)));
  // A batch axis of 1, or one left dynamic as 0 or negative, passes; a fixed batch of 2 or more
  // could not be filled by a single clip.
  if (dims[0] >= 2)
    return Err(EncoderError::tensor_shape(
        fmt::format("input shape {} declares a batch axis of {}; this encoder embeds one clip at a time",
                    dims_text(dims), dims[0])));
  const auto described = fmt::format("{} with {} mel bins", dims_text(dims), mel_bins);
  // The layout is read from whichever axis equals the mel-bin count. With 80 bins, [1, 80, -1]
  // gives true and [1, -1, 80] gives false. [1, 80, 80] is refused because both axes fit, and [1,
  // -1, -1] because neither does.
  if (dims[1] == mel) {
    if (dims[2] == mel)
      return Err(EncoderError::tensor_shape(
          fmt::format("input shape {} is ambiguous: both non-batch axes equal the mel-bin count", described)));
    return true;
  }
  if (dims[2] == mel) return false;
  return Err(EncoderError::tensor_shape(fmt::format(
      "input shape {} has no axis equal to the mel bins this front end produces; refusing to guess a layout",
      described)));
}

Result<std::vector<float>, EncoderError> normalise_embedding(std::span<const float> values) {
  float sum = 0.0f;
  // Values of [3, 4] give a sum of 25 and a norm of 5, so the result is [0.6, 0.8]. Changing the
  // order or the precision of this sum can change the last bits of the stored embedding.
  for (float v : values) sum += v * v;
  const float norm = std::sqrt(sum);
  // The negated comparison catches NaN as well as zero, and an empty span ends here too because
  // its sum is 0. The second test catches squares that overflow: one value of 1e20 already makes
  // the float sum infinite.
  if (!(sum > 0.0f) || !std::isfinite(norm))
    return Err(
        EncoderError::inference(fmt::format("the embedding has a degenerate L2 norm ({}); refusing to normalise it",
                                            std::isnan(norm) ? std::string("NaN") : fmt::format("{}", norm))));
  std::vector<float> out(values.begin(), values.end());
  for (float& v : out) v /= norm;
  return out;
}

OnnxEncoder::OnnxEncoder(FbankConfig config) : fbank_(config) {}
OnnxEncoder::~OnnxEncoder() = default;

Result<std::unique_ptr<OnnxEncoder>, EncoderError> OnnxEncoder::load(const SpeakerModel& row, const ModelOrigin& origin,
                                                                     int intra_threads) {
  // The test is for the fbank config rather than the row's kind, because the config is what the
  // code below dereferences.
  if (!row.fbank)
    return Err(
        EncoderError::model(fmt::format("{} is a {} row with no fbank config; this loader opens encoder rows only",
                                        row.id, model_kind_name(row.kind))));
  if (origin.bytes.empty()) return Err(EncoderError::io(not_in_build(row)));
  auto session = open_session(origin, intra_threads);
  if (!session) return Err(EncoderError::model(session.error()));
  const auto origin_text = origin.to_string();
  const auto& inputs = session->inputs();
  if (inputs.size() != 1)
    return Err(EncoderError::model(
        fmt::format("{}: this encoder feeds one mel-feature tensor, but the model declares {} inputs {}", origin_text,
                    inputs.size(), names_text(inputs))));
  const auto& in = inputs[0];
  if (!in.is_tensor || in.type != ort::ElementType::Float)
    return Err(EncoderError::tensor_shape(fmt::format("{} input {} is {}; this encoder feeds f32 log-mel frames",
                                                      origin_text, quote(in.name), type_text(in))));
  // The layout has to be known at load, so the model must declare its mel axis as a fixed number.
  // The time axis may stay dynamic.
  auto layout = mel_layout(in.shape, row.fbank->num_mel_bins);
  if (!layout)
    return Err(EncoderError::tensor_shape(
        fmt::format("{} input {}: {}", origin_text, quote(in.name), layout.error().to_string())));
  const auto& outputs = session->outputs();
  if (outputs.size() != 1)
    return Err(EncoderError::model(fmt::format("{}: expected one embedding output, found {} {}", origin_text,
                                               outputs.size(), names_text(outputs))));
  const auto& out = outputs[0];
  // A declared width that is fixed must match the row. A dynamic or missing one passes here and is
  // caught by the value count in embed().
  if (out.is_tensor && !out.shape.empty() && out.shape.back() > 0 &&
      static_cast<uint64_t>(out.shape.back()) != row.output_width)
    return Err(
        EncoderError::tensor_shape(fmt::format("{} declares a {}-value embedding, but the {} registry row says {}",
                                               origin_text, out.shape.back(), row.id, row.output_width)));
  // The feature front end is built from the same row config whose bin count chose the layout
  // above, so the features and the tensor shape agree.
  std::unique_ptr<OnnxEncoder> e(new OnnxEncoder(*row.fbank));
  e->session_ = std::make_unique<ort::Session>(std::move(*session));
  e->input_name_ = in.name;
  e->output_name_ = out.name;
  e->space_id_ = row.space_id();
  e->dim_ = row.output_width;
  e->transposed_ = *layout;
  return e;
}

Result<std::vector<float>, EncoderError> OnnxEncoder::embed(std::span<const float> samples) {
  size_t frames = 0;
  auto feats = fbank_.compute_flat(samples, frames);
  // A clip too short to fill one analysis frame ends here, before a tensor with a zero time axis
  // would be built.
  if (frames == 0) return Err(EncoderError::too_short());
  const int64_t mel = fbank_.config().num_mel_bins;
  const int64_t t = static_cast<int64_t>(frames);
  std::vector<float> laid;
  // The features arrive frame by frame, with bin m of frame f at f * mel + m, while a [1, mel, T]
  // model wants all frames of one bin together. With 3 frames and 2 bins, frame 1's bin 0 moves
  // from index 2 to index 1, and frame 0's bin 1 from index 1 to index 3.
  if (transposed_) {
    laid.resize(feats.size());
    for (int64_t f = 0; f < t; ++f)
      for (int64_t m = 0; m < mel; ++m) laid[m * t + f] = feats[f * mel + m];
  } else {
    laid = std::move(feats);
  }
  const int64_t shape_t[] = {1, t, mel};
  const int64_t shape_m[] = {1, mel, t};
  // The shape must follow the same flag as the copy above. Both shapes hold the same number of
  // values, so a mix-up would pass as a valid tensor with scrambled features.
  auto input = ort::Value::view(std::span<float>(laid), transposed_ ? shape_m : shape_t);
  if (!input) return Err(EncoderError::inference("could not build the input tensor: " + input.error().message));
  auto output = run_once(*session_, input_name_, *input, output_name_);
  if (!output) return Err(EncoderError::inference(output.error()));
  const auto& value = *output;
  auto values = value.floats();
  // Counts the values over all axes, so an output of [1, dim] and one of [dim] both pass. This
  // keeps the length of a returned embedding equal to dim().
  if (values.size() != dim_)
    return Err(EncoderError::tensor_shape(
        fmt::format("the model produced {} values, but the registry row declares {}", values.size(), dim_)));
  return normalise_embedding(values);
}

std::string to_string(const SpeakerModelError& e) {
  return std::visit([](const auto& v) { return v.to_string(); }, e);
}

Result<SpeakerModels, SpeakerModelError> load_speaker_models(const SpeakerModel& encoder,
                                                             const ModelOrigin& encoder_origin,
                                                             const SpeakerModel& segmenter,
                                                             const ModelOrigin& segmenter_origin) {
  auto enc = OnnxEncoder::load(encoder, encoder_origin, 1);
  if (!enc) return Err(SpeakerModelError(enc.error()));
  auto seg = PyannoteSegmenter::load(segmenter, segmenter_origin, 1);
  // A failure here also releases the encoder that was already loaded, so the caller gets both
  // models or neither.
  if (!seg) return Err(SpeakerModelError(seg.error()));
  return SpeakerModels{std::move(*enc), std::move(*seg)};
}

Result<SpeakerModels, SpeakerModelError> load_speaker_models() {
  const auto& enc = encoder_row();
  const auto& seg = segmenter_row();
  return load_speaker_models(enc, ModelOrigin::embedded(enc), seg, ModelOrigin::embedded(seg));
}

}  // namespace dravo::speaker
