/*
 * Turns a clip of 16 kHz samples into speech frames by running a recurrent model over it, one
 * window after another. analyze cuts the clip into windows and hands each to run_window with the
 * state left by the one before, so windows have to be read in order. Samples, frames and states of
 * whole windows stay in the detector between calls, and the next clip resumes after the part it
 * shares with them. A failed run empties that store, so the following call starts from the first
 * sample.
 */
#include "asr/silero_vad.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/asr/runtime/ort.h"

namespace dravo::asr {
namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kWindow = 512;
// The 2 x 1 x 128 state tensor flattened; it has to equal the size of State in the header, because
// run_window copies that many floats into it.
constexpr size_t kStateLength = 256;
// The model reads each window behind the last 64 samples of the one before it;
// without them it reports almost no speech at all.
constexpr size_t kContext = 64;

}  // namespace

SileroVad::SileroVad(std::unique_ptr<ort::Session> session, float threshold)
    : session_(std::move(session)), threshold_(threshold) {}
// The moves and the destructor are defaulted here because the header only declares ort::Session,
// and unique_ptr needs the complete type to delete it. A moved-from detector has no session left
// and must not analyse again.
SileroVad::SileroVad(SileroVad&&) noexcept = default;
SileroVad& SileroVad::operator=(SileroVad&&) noexcept = default;
SileroVad::~SileroVad() = default;

Result<SileroVad, std::string> SileroVad::load_with_threshold(float threshold) {
  return load_from_bytes(embedded_silero_model(), threshold);
}

Result<SileroVad, std::string> SileroVad::load_from_bytes(std::span<const uint8_t> model, float threshold) {
  auto options = ort::SessionOptions::create();
  if (!options) {
    return Err("could not create the ONNX Runtime session builder: " + options.error().message);
  }
  if (auto s = options->set_optimization_level(ort::GraphOptimization::All); !s) {
    return Err("failed to set optimization level: " + s.error().message);
  }
  if (auto s = options->set_intra_op_threads(1); !s) {
    return Err("failed to set intra-op threads: " + s.error().message);
  }
  // Also the path of a build without the embedded model, where embedded_silero_model() returns an
  // empty span.
  if (model.empty()) {
    return Err(std::string("failed to load the embedded silero VAD model: this build carries no model"));
  }
  auto session = ort::Session::from_bytes(model, *options);
  if (!session) return Err("failed to load the embedded silero VAD model: " + session.error().message);
  return SileroVad(std::make_unique<ort::Session>(std::move(*session)), threshold);
}

std::string_view SileroVad::name() const {
  // Static because the function returns a view: the text has to outlive the call.
  static const std::string label = "silero-vad (dravo-ort onnxruntime " + ort::runtime_version() + ")";
  return label;
}

Result<float, AsrError> SileroVad::run_window(std::span<const float> window, State& state) {
  auto fail = [](std::string text) { return Err(AsrError::inference_failed(std::move(text))); };
  // The caller must pass exactly 576 samples, 64 of context and 512 of window.
  const int64_t input_shape[] = {1, static_cast<int64_t>(kContext + kWindow)};
  const int64_t state_shape[] = {2, 1, 128};
  const int64_t rate[] = {kRate};
  // The order here fixes the indices used below: 0 is the probability, 1 the next state.
  static const std::vector<std::string> outputs = {"output", "stateN"};
  auto input = ort::Value::copy_of(window, input_shape);
  if (!input) return fail("failed to build \"input\" tensor: " + input.error().message);
  auto state_in = ort::Value::copy_of(std::span<const float>(state), state_shape);
  if (!state_in) return fail("failed to build \"state\" tensor: " + state_in.error().message);
  // The empty shape makes the rate a scalar holding one value, not a one-element vector.
  auto sr = ort::Value::copy_of(std::span<const int64_t>(rate), std::span<const int64_t>());
  if (!sr) return fail("failed to build \"sr\" tensor: " + sr.error().message);
  const ort::NamedValue inputs[] = {{"input", &*input}, {"state", &*state_in}, {"sr", &*sr}};
  auto run = session_->run(inputs, outputs);
  if (!run) return fail("silero inference failed: " + run.error().message);
  if (run->size() < 1 || (*run)[0].empty()) return fail("silero session produced no \"output\" tensor");
  auto probability = (*run)[0].floats();
  if ((*run)[0].type() != ort::ElementType::Float) {
    return fail("could not read \"output\" tensor: it does not hold floats");
  }
  if (probability.empty()) return fail("silero \"output\" tensor was empty");
  if (run->size() < 2 || (*run)[1].empty()) return fail("silero session produced no \"stateN\" tensor");
  if ((*run)[1].type() != ort::ElementType::Float) {
    return fail("could not read \"stateN\" tensor: it does not hold floats");
  }
  auto next = (*run)[1].floats();
  if (next.size() != kStateLength) {
    return fail(
        fmt::format("silero \"stateN\" tensor had unexpected length {} (expected {})", next.size(), kStateLength));
  }
  // Written after the last check, so a failed run leaves the caller's state as it was.
  std::copy(next.begin(), next.end(), state.begin());
  return probability[0];
}

Result<VadAnalysis, AsrError> SileroVad::analyze(std::span<const float> samples, uint32_t sample_rate) {
  if (sample_rate != kRate) {
    return Err(AsrError::inference_failed(
        fmt::format("silero VAD only supports {} Hz input in this build, got {} Hz", kRate, sample_rate)));
  }
  // The whole windows this clip shares with the last one are read already.
  size_t same = 0;
  // Limited to windows that are complete in both clips: with 5 held and 2,000 new samples, 2000 /
  // 512 gives 3 to compare.
  const size_t known = std::min(read_frames_.size(), samples.size() / kWindow);
  // Stops at the first window that differs, since each state depends on all the samples before it.
  // A change at sample 35,000 falls in window 68, so at most windows 0 to 67 are reused. Comparing
  // bits makes 0.0 and -0.0 differ, which costs a new reading but cannot alter a result.
  while (same < known &&
         std::memcmp(samples.data() + same * kWindow, read_.data() + same * kWindow, kWindow * sizeof(float)) == 0) {
    ++same;
  }
  // The three stores shrink together: entry i of the frames and states belongs to samples i * 512
  // up to (i + 1) * 512.
  read_.resize(same * kWindow);
  read_frames_.resize(same);
  read_states_.resize(same);

  VadAnalysis analysis;
  analysis.frames.assign(read_frames_.begin(), read_frames_.end());
  std::array<float, kContext + kWindow> window{};  // context, then the window
  State state{};
  if (same > 0) {
    state = read_states_.back();
    // Placed at the tail of the buffer, as if the last shared window had just been run; the loop's
    // first step then moves it to the front as context.
    std::copy_n(read_.end() - kContext, kContext, window.begin() + kWindow);
  }
  for (size_t start = same * kWindow; start < samples.size(); start += kWindow) {
    size_t n = std::min(kWindow, samples.size() - start);
    // Must come before the new samples overwrite the tail. The first window of a clip keeps zeros
    // as its context.
    if (start > 0) std::copy(window.end() - kContext, window.end(), window.begin());
    std::copy_n(samples.begin() + static_cast<ptrdiff_t>(start), n, window.begin() + kContext);
    // Clears what the previous window left behind a short last one: for 1,000 samples the second
    // window has 488, and 24 zeros follow.
    std::fill(window.begin() + static_cast<ptrdiff_t>(kContext + n), window.end(), 0.0f);
    auto p = run_window(window, state);
    if (!p) {
      read_.clear();
      read_frames_.clear();
      read_states_.clear();
      return Err(std::move(p.error()));
    }
    // Capped at the clip's real end, so padding adds no time: 1,000 samples end at 62 ms, not 64.
    uint64_t end = std::min<uint64_t>(start + kWindow, samples.size());
    analysis.frames.push_back(SpeechFrame{static_cast<uint32_t>(start * 1000 / kRate),
                                          static_cast<uint32_t>(end * 1000 / kRate), *p, *p > threshold_});
    // A padded window is not kept: once the clip grows, real samples replace the zeros, and both
    // its probability and its state would be wrong.
    if (n == kWindow) {
      read_.insert(read_.end(), samples.begin() + static_cast<ptrdiff_t>(start),
                   samples.begin() + static_cast<ptrdiff_t>(start + n));
      read_frames_.push_back(analysis.frames.back());
      read_states_.push_back(state);
    }
  }
  return analysis;
}

}  // namespace dravo::asr
