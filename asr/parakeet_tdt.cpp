/*
 * Turns a clip into text with timed tokens. Loading reads the vocabulary, opens both graphs and
 * checks their input and output names, so that transcription can address tensors by name.
 * Transcription computes normalised mel features, runs the encoder once over the whole clip, then
 * runs the decoder-joint step by step along the encoder frames, taking the best token and duration
 * at each step. The decoder states are local to the call, so nothing carries over from one clip to
 * the next.
 */
#include "asr/parakeet_tdt.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "asr/nemotron_features.h"
#include "core/asr/runtime/ort.h"

namespace dravo::asr::tdt {
namespace {

namespace fs = std::filesystem;
constexpr double kFrameSeconds = 0.08;  // 8 feature frames of 10 ms per encoder frame
// Limits how many tokens one encoder frame may yield while the predicted duration stays 0; without
// it such a run could keep the decoding loop on the same frame forever.
constexpr int kMaxSymbolsPerStep = 10;
constexpr std::string_view kWordMark = "\u2581";
// The names `transcribe` feeds and reads.
constexpr std::string_view kEncoderInputs[] = {"audio_signal", "length"};
constexpr std::string_view kEncoderOutputs[] = {"outputs", "encoded_lengths"};
constexpr std::string_view kJointInputs[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                             "input_states_2"};
constexpr std::string_view kJointOutputs[] = {"outputs", "output_states_1", "output_states_2"};

// Builds a table indexed by token id from lines such as "piece 42". The split is at the last
// space, so a piece may itself contain spaces. Blank lines are skipped but still counted in the
// line numbers of errors.
Result<std::vector<std::string>, std::string> read_vocabulary(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return Err(fmt::format("could not read {}", path.string()));
  std::vector<std::string> pieces;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // With CRLF line ends the '\r' would become part of the id and fail the digit test.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t space = line.rfind(' ');
    std::string id_text = space == std::string::npos ? "" : line.substr(space + 1);
    if (id_text.empty() || !std::all_of(id_text.begin(), id_text.end(), ::isdigit)) {
      return Err(fmt::format("{} line {} has no token id", path.string(), number));
    }
    size_t id = std::stoul(id_text);
    // Bounds the resize below, as one line with a huge id would otherwise allocate a table of that
    // size.
    if (id > 1'000'000) return Err(fmt::format("{} line {} has no token id", path.string(), number));
    // Lines may come in any order. An id without a line stays an empty piece, and a repeated id
    // keeps its last piece. The highest id sets the table's size and with it the blank's id.
    if (pieces.size() <= id) pieces.resize(id + 1);
    pieces[id] = line.substr(0, space);
  }
  if (pieces.empty()) return Err(fmt::format("{} holds no tokens", path.string()));
  return pieces;
}

// The piece with each word mark as a space (built afresh: g++ 12 misreads an in-place
// replace here as an overlapping copy).
std::string show(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t at = 0; at < piece.size();) {
    // compare clamps the count to what is left of the piece, so a tail shorter than the three-byte
    // mark simply compares unequal.
    if (piece.compare(at, kWordMark.size(), kWordMark) == 0) {
      out.push_back(' ');
      at += kWordMark.size();
    } else {
      out.push_back(piece[at++]);
    }
  }
  return out;
}

// The first of equal maxima wins, so a tie between durations picks the shorter one.
size_t argmax(std::span<const float> v) {
  return static_cast<size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

}  // namespace

void normalize_per_band(std::vector<float>& values, size_t bands, size_t frames) {
  if (frames == 0) return;
  for (size_t b = 0; b < bands; ++b) {
    float* row = values.data() + b * frames;
    double mean = 0;
    for (size_t t = 0; t < frames; ++t) mean += row[t];
    mean /= static_cast<double>(frames);
    double var = 0;
    for (size_t t = 0; t < frames; ++t) var += (row[t] - mean) * (row[t] - mean);
    double sd = frames > 1 ? std::sqrt(var / static_cast<double>(frames - 1)) : 0.0;
    // The small constant keeps a constant band from dividing by zero: {5, 5, 5} becomes zeros,
    // while {1, 2, 3}, with mean 2 and deviation 1, becomes about {-1, 0, 1}. A single frame has
    // deviation 0 and also ends as 0.
    for (size_t t = 0; t < frames; ++t) row[t] = static_cast<float>((row[t] - mean) / (sd + 1e-5));
  }
}

LogMel standard_features(const MelFilterbank& filterbank, std::span<const float> samples) {
  LogMel mel = FeatureFrontEnd::compute(filterbank, samples, WindowPlacement::Centred);
  // A clip of 48000 samples counts 300 frames. Under 160 samples nothing counts, and the features
  // go back without normalisation.
  const size_t valid = std::min(mel.frames, samples.size() / kHop);
  if (valid == 0) return mel;
  // Rows in mel are mel.frames apart, but normalize_per_band expects them packed at the frame
  // count it is given. Copying the counted frames out also keeps the padding frame from shifting
  // the mean and deviation.
  std::vector<float> kept(kMelBands * valid);
  for (size_t b = 0; b < kMelBands; ++b) {
    std::copy_n(mel.values.data() + b * mel.frames, valid, kept.data() + b * valid);
  }
  normalize_per_band(kept, kMelBands, valid);
  // Clearing the whole buffer before the rows are copied back is what leaves the frames past the
  // counted ones at zero.
  std::fill(mel.values.begin(), mel.values.end(), 0.0f);
  for (size_t b = 0; b < kMelBands; ++b)
    std::copy_n(kept.data() + b * valid, valid, mel.values.data() + b * mel.frames);
  return mel;
}

struct TdtModel::Impl {
  ort::Session encoder;
  ort::Session joint;
  std::vector<std::string> vocabulary;  // the last id is the blank
  std::shared_ptr<const MelFilterbank> filterbank;
  // The H of the [2, B, H] state inputs; transcribe sizes its two state buffers as 2 * H for a
  // batch of one.
  int64_t state_width = 0;
};

TdtModel::TdtModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from model has no Impl and must not be asked to transcribe.
TdtModel::TdtModel(TdtModel&&) noexcept = default;
TdtModel& TdtModel::operator=(TdtModel&&) noexcept = default;
TdtModel::~TdtModel() = default;

Result<TdtModel, std::string> TdtModel::load(const fs::path& folder, const GraphFiles& files) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Err(fmt::format("{} is not a directory", folder.string()));
  auto vocabulary = read_vocabulary(folder / "vocab.txt");
  if (!vocabulary) return Err(vocabulary.error());
  auto options = ort::SessionOptions::for_recognition();
  if (!options) return Err(options.error().message);
  auto encoder = ort::Session::from_file(folder / files.encoder, *options);
  if (!encoder) return Err(fmt::format("encoder {}: {}", files.encoder, encoder.error().message));
  auto joint = ort::Session::from_file(folder / files.decoder_joint, *options);
  if (!joint) return Err(fmt::format("decoder-joint {}: {}", files.decoder_joint, joint.error().message));
  // Checking names now makes a mismatched graph fail at load rather than at the first clip.
  if (auto missing = ort::check_io_names(*encoder, folder / files.encoder, kEncoderInputs, kEncoderOutputs)) {
    return Err(*missing);
  }
  if (auto missing = ort::check_io_names(*joint, folder / files.decoder_joint, kJointInputs, kJointOutputs)) {
    return Err(*missing);
  }
  // The last dimension has to be a fixed positive number, since the state buffers are allocated
  // from it.
  const ort::IoInfo* state = joint->input("input_states_1");
  if (!state || state->shape.size() != 3 || state->shape[2] <= 0) {
    return Err(std::string("the decoder-joint graph has no \"input_states_1\" [2, B, H] input"));
  }
  int64_t width = state->shape[2];
  return TdtModel(std::unique_ptr<Impl>(
      new Impl{std::move(*encoder), std::move(*joint), std::move(*vocabulary), build_mel_filterbank(), width}));
}

Result<Recognition, std::string> TdtModel::transcribe(std::span<const float> samples) const {
  Recognition out;
  LogMel mel = standard_features(*impl_->filterbank, samples);
  const size_t counted = samples.size() / kHop;
  // A clip shorter than one hop is a success with empty text, and the encoder is not run.
  if (counted == 0) return out;

  const int64_t feature_shape[] = {1, static_cast<int64_t>(kMelBands), static_cast<int64_t>(mel.frames)};
  const int64_t length[] = {static_cast<int64_t>(counted)};
  const int64_t one[] = {1};
  auto features = ort::Value::view(std::span<float>(mel.values), feature_shape);
  auto lengths = ort::Value::copy_of(std::span<const int64_t>(length), one);
  if (!features || !lengths) return Err(std::string("could not build the encoder's inputs"));
  auto encoded =
      impl_->encoder.run({{"audio_signal", &*features}, {"length", &*lengths}}, {"outputs", "encoded_lengths"});
  if (!encoded) return Err("encoder: " + encoded.error().message);
  auto shape = (*encoded)[0].shape();
  if (shape.size() != 3) return Err(std::string("the encoder's \"outputs\" is not [B, D, T]"));
  const size_t dims = static_cast<size_t>(shape[1]);
  size_t frames = static_cast<size_t>(shape[2]);
  auto valid = (*encoded)[1].int64s();
  // Decoding stops at the length the encoder reports, with a negative value taken as 0. The full
  // shape[2] remains the row stride when frames are read below.
  if (!valid.empty()) frames = std::min<size_t>(frames, static_cast<size_t>(std::max<int64_t>(valid[0], 0)));
  auto enc = (*encoded)[0].floats();

  const size_t classes = impl_->vocabulary.size();  // tokens and the blank
  const size_t blank = classes - 1;
  const size_t state_size = static_cast<size_t>(2 * impl_->state_width);
  const int64_t state_shape[] = {2, 1, impl_->state_width};
  const int64_t frame_shape[] = {1, static_cast<int64_t>(dims), 1};
  const int64_t target_shape[] = {1, 1};
  std::vector<float> state1(state_size, 0.0f), state2(state_size, 0.0f), frame(dims);
  // Decoding starts from zero states with the blank standing in for the previous token.
  int32_t last = static_cast<int32_t>(blank);
  const int32_t target_length[] = {1};
  size_t t = 0;
  int emitted = 0;
  while (t < frames) {
    // The output is laid out [1, D, T], so one frame is a column: its values lie shape[2] apart.
    for (size_t d = 0; d < dims; ++d) frame[d] = enc[d * static_cast<size_t>(shape[2]) + t];
    const int32_t target[] = {last};
    auto f = ort::Value::copy_of(std::span<const float>(frame), frame_shape);
    auto tg = ort::Value::copy_of(std::span<const int32_t>(target), target_shape);
    auto tl = ort::Value::copy_of(std::span<const int32_t>(target_length), one);
    auto s1 = ort::Value::copy_of(std::span<const float>(state1), state_shape);
    auto s2 = ort::Value::copy_of(std::span<const float>(state2), state_shape);
    if (!f || !tg || !tl || !s1 || !s2) return Err(std::string("could not build the decoder's inputs"));
    auto step = impl_->joint.run({{"encoder_outputs", &*f},
                                  {"targets", &*tg},
                                  {"target_length", &*tl},
                                  {"input_states_1", &*s1},
                                  {"input_states_2", &*s2}},
                                 {"outputs", "output_states_1", "output_states_2"});
    if (!step) return Err("decoder-joint: " + step.error().message);
    auto logits = (*step)[0].floats();
    // The logits hold one score per vocabulary entry, then one per duration. With 5 entries and 8
    // logits, the last three stand for durations of 0, 1 and 2 frames.
    if (logits.size() <= classes) return Err(std::string("the decoder-joint reports no duration logits"));
    size_t token = argmax(logits.subspan(0, classes));
    size_t duration = argmax(logits.subspan(classes));
    // A blank leaves the states and the previous token as they were; it just moves time on.
    if (token != blank) {
      auto n1 = (*step)[1].floats();
      auto n2 = (*step)[2].floats();
      if (n1.size() != state_size || n2.size() != state_size) {
        return Err(std::string("the decoder-joint's states have an unexpected size"));
      }
      std::copy(n1.begin(), n1.end(), state1.begin());
      std::copy(n2.begin(), n2.end(), state2.begin());
      std::string piece = show(impl_->vocabulary[token]);
      out.text += piece;
      double start = static_cast<double>(t) * kFrameSeconds;
      // A token of duration 0 is still shown as one frame long: at frame 12 it runs from 0.96 s to
      // 1.04 s.
      out.tokens.push_back({piece, start, start + static_cast<double>(std::max<size_t>(duration, 1)) * kFrameSeconds});
      last = static_cast<int32_t>(token);
      ++emitted;
    }
    // A positive duration jumps that many frames, so 3 at frame 12 leads to 15. A real token with
    // duration 0 stays, letting the next token share its frame. A blank with duration 0 must be
    // pushed on by one, because the next step would have identical inputs and give the same answer
    // again.
    if (duration > 0) {
      t += duration;
      emitted = 0;
    } else if (token == blank || emitted >= kMaxSymbolsPerStep) {
      t += 1;
      emitted = 0;
    }
  }
  // Drops the space that the first piece's word mark left in the text; the token itself keeps it.
  if (!out.text.empty() && out.text.front() == ' ') out.text.erase(0, 1);
  return out;
}

}  // namespace dravo::asr::tdt
