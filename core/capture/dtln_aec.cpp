/*
 * Removes the echo of a reference signal from microphone blocks with two neural network stages.
 * process_block slides each new block into 512-sample windows, run_block processes the full
 * windows, and the result is overlap-added and given out one block at a time. Stage 1 works on
 * magnitude spectra and yields a mask for the microphone spectrum; stage 2 takes the masked signal
 * back in the time domain, together with the reference window. Recurrent states, windows and
 * overlap carry over between calls, so blocks must arrive in order and without gaps.
 */
#include "core/capture/dtln_aec.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/asr/runtime/ort.h"
#include "core/base/log.h"

namespace dravo::capture {

namespace {

constexpr std::string_view kTarget = "dravo_core::capture::dtln_aec";
// A real transform of 512 samples has 512 / 2 + 1 = 257 bins, so this must agree with kBins.
constexpr int64_t kSpectrumShape[] = {1, 1, 257};
constexpr int64_t kFrameShape[] = {1, 1, 512};
// The published pair's state; used when a model leaves its state shape open.
const std::vector<int64_t> kDefaultStateShape = {1, 2, 512, 2};
// The spectra are handed to kiss_fft through a cast. A kiss_fft built with another scalar type,
// such as 16-bit fixed point, would fail here instead of garbling the data.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

Result<ort::Session, std::string> load_stage(std::span<const uint8_t> model) {
  auto options = ort::SessionOptions::create();
  if (!options) return Err("session builder: " + options.error().message);
  if (auto st = options->set_optimization_level(ort::GraphOptimization::Layout); !st)
    return Err("optimization level: " + st.error().message);
  if (auto st = options->set_intra_op_threads(1); !st) return Err("intra-op threads: " + st.error().message);
  if (model.empty()) return Err(std::string("embedded model: this build carries no DTLN-aec model"));
  auto session = ort::Session::from_bytes(model, *options);
  if (!session) return Err("embedded model: " + session.error().message);
  return std::move(*session);
}

// Runs a stage over views of the canceller's buffers; copies its two outputs only when
// both are good.
Status<std::string> run_stage(
    const ort::Session& session, const char* stage,
    std::initializer_list<std::pair<const char*, std::pair<std::span<float>, std::span<const int64_t>>>> inputs,
    std::span<float> identity, std::span<float> states) {
  // The values are views, so the caller's buffers must stay in place until the run has ended.
  std::vector<ort::Value> values;
  values.reserve(inputs.size());
  std::vector<ort::NamedValue> named;
  for (const auto& [name, tensor] : inputs) {
    auto v = ort::Value::view(tensor.first, tensor.second);
    if (!v) return Err(v.error().message);
    values.push_back(std::move(*v));
  }
  size_t i = 0;
  // Pointers into values are taken only after the last push_back, so growth of the vector cannot
  // leave them dangling.
  for (const auto& in : inputs) named.push_back({in.first, &values[i++]});
  std::vector<std::string> names;
  // Only outputs the model declares are requested; a missing one is then reported by name in read
  // below.
  for (const char* n : {"Identity", "Identity_1"})
    if (session.output(n)) names.emplace_back(n);
  auto outs = session.run(named, names);
  if (!outs) return Err(fmt::format("{}: {}", stage, outs.error().message));
  auto read = [&](const char* name, size_t expected) -> Result<std::span<const float>, std::string> {
    const ort::Value* v = nullptr;
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) v = &(*outs)[k];
    if (!v) return Err(fmt::format("no \"{}\" output", name));
    if (v->type() != ort::ElementType::Float)
      return Err(fmt::format("\"{}\": elements are {}, not float", name, ort::element_type_name(v->type())));
    auto f = v->floats();
    if (f.size() != expected) return Err(fmt::format("\"{}\" has {} values, expected {}", name, f.size(), expected));
    return f;
  };
  // The state buffer is both an input view and the destination, so it is written only after the
  // run and both checks. If a stage fails, its states keep the values of the last good block.
  auto first = read("Identity", identity.size());
  if (!first) return Err(first.error());
  auto second = read("Identity_1", states.size());
  if (!second) return Err(second.error());
  std::copy(first->begin(), first->end(), identity.begin());
  std::copy(second->begin(), second->end(), states.begin());
  return {};
}

// The declared shape of a stage's state input when every dimension is fixed.
std::vector<int64_t> state_shape(const ort::Session& session, std::string_view input) {
  const ort::IoInfo* info = session.input(input);
  if (!info || info->shape.empty()) return kDefaultStateShape;
  // One open dimension discards the whole declared shape: [1, -1, 512, 2] gives the default.
  for (int64_t d : info->shape)
    if (d <= 0) return kDefaultStateShape;
  return info->shape;
}

// Needs positive dimensions, which state_shape ensures. [1, 2, 128, 2] gives 512 values and [1, 2,
// 512, 2] gives 2048.
size_t element_count(const std::vector<int64_t>& shape) {
  size_t n = 1;
  for (int64_t d : shape) n *= static_cast<size_t>(d);
  return n;
}

template <size_t N>
void shift_in(std::array<float, N>& ring, std::span<const float> block) {
  // Source and destination overlap, which std::copy allows because the destination starts first.
  // With 512 samples and a block of 128, samples 128 to 511 move to 0 to 383 and the block fills
  // 384 to 511. The block must not be longer than the ring.
  std::copy(ring.begin() + block.size(), ring.end(), ring.begin());
  std::copy(block.begin(), block.end(), ring.end() - block.size());
}

}  // namespace

struct DtlnAec::Impl {
  ort::Session stage1;
  ort::Session stage2;
  // Null until planned, so the destructor also works when only one of the two plans could be
  // allocated.
  kiss_fftr_cfg fwd = nullptr;
  kiss_fftr_cfg inv = nullptr;
  std::array<float, DtlnAec::kFrame> stage2_frame{};
  Impl(ort::Session a, ort::Session b) : stage1(std::move(a)), stage2(std::move(b)) {}
  ~Impl() {
    kiss_fftr_free(fwd);
    kiss_fftr_free(inv);
  }
};

DtlnAec::DtlnAec() = default;
// Defined here because unique_ptr needs the complete Impl to delete it.
DtlnAec::~DtlnAec() = default;

Result<std::unique_ptr<DtlnAec>, std::string> DtlnAec::make() {
  return make_with_models(embedded_dtln_stage1(), embedded_dtln_stage2());
}

Result<std::unique_ptr<DtlnAec>, std::string> DtlnAec::make_with_models(std::span<const uint8_t> stage1,
                                                                        std::span<const uint8_t> stage2) {
  auto s1 = load_stage(stage1);
  if (!s1) return Err(fmt::format("failed to load DTLN-aec stage 1: {}", s1.error()));
  auto s2 = load_stage(stage2);
  if (!s2) return Err(fmt::format("failed to load DTLN-aec stage 2: {}", s2.error()));
  std::unique_ptr<DtlnAec> aec(new DtlnAec());
  // The shapes are read before the sessions are moved into Impl below.
  aec->stage1_shape_ = state_shape(*s1, "input_5");
  aec->stage2_shape_ = state_shape(*s2, "input_8");
  aec->stage1_states_.assign(element_count(aec->stage1_shape_), 0.0f);
  aec->stage2_states_.assign(element_count(aec->stage2_shape_), 0.0f);
  aec->impl_ = std::make_unique<Impl>(std::move(*s1), std::move(*s2));
  aec->impl_->fwd = kiss_fftr_alloc(static_cast<int>(kFrame), 0, nullptr, nullptr);
  aec->impl_->inv = kiss_fftr_alloc(static_cast<int>(kFrame), 1, nullptr, nullptr);
  if (!aec->impl_->fwd || !aec->impl_->inv) return Err(std::string("could not plan the DTLN-aec transforms"));
  return aec;
}

// The spectra, magnitudes and other work buffers are left alone, since each block overwrites them
// before reading them. Because failures_ is kept, a reset does not cause the failure warning to be
// logged again.
void DtlnAec::reset() {
  std::fill(stage1_states_.begin(), stage1_states_.end(), 0.0f);
  std::fill(stage2_states_.begin(), stage2_states_.end(), 0.0f);
  mic_ring_.fill(0.0f);
  reference_ring_.fill(0.0f);
  overlap_.fill(0.0f);
}

void DtlnAec::process_block(std::span<const float, kBlock> mic, std::span<const float, kBlock> reference,
                            std::span<float, kBlock> out) {
  shift_in(mic_ring_, mic);
  shift_in(reference_ring_, reference);
  // Drops the block given out by the previous call and opens an empty one at the end for the new
  // frame to add to. It happens before the run, so the output stays in step when a block fails.
  std::copy(overlap_.begin() + kBlock, overlap_.end(), overlap_.begin());
  std::fill(overlap_.end() - kBlock, overlap_.end(), 0.0f);

  if (auto st = run_block(); !st) {
    if (failures_ == 0)
      log::warn(kTarget, "DTLN-aec inference failed; emitting the microphone dry", {{"error", st.error()}});
    ++failures_;
    // The oldest block in the ring, 384 samples behind the newest, matches the delay of the normal
    // path. After samples 0 to 511 have come in, this gives out 0 to 127.
    std::copy(mic_ring_.begin(), mic_ring_.begin() + kBlock, out.begin());
    return;
  }
  // This block has now had its last contribution: windows of 512 samples advance by 128, so four
  // frames in a row add to each sample.
  std::copy(overlap_.begin(), overlap_.begin() + kBlock, out.begin());
}

Status<std::string> DtlnAec::run_block() {
  auto& m = *impl_;
  auto* mic_bins = reinterpret_cast<kiss_fft_cpx*>(mic_spectrum_.data());
  auto* ref_bins = reinterpret_cast<kiss_fft_cpx*>(reference_spectrum_.data());
  fft_input_ = mic_ring_;
  kiss_fftr(m.fwd, fft_input_.data(), mic_bins);
  fft_input_ = reference_ring_;
  kiss_fftr(m.fwd, fft_input_.data(), ref_bins);
  for (size_t k = 0; k < kBins; ++k) {
    mic_magnitude_[k] = std::hypot(mic_spectrum_[k].real(), mic_spectrum_[k].imag());
    reference_magnitude_[k] = std::hypot(reference_spectrum_[k].real(), reference_spectrum_[k].imag());
  }

  std::array<float, kBins> mask{};
  if (auto st = run_stage(m.stage1, "stage 1",
                          {{"input_3", {mic_magnitude_, kSpectrumShape}},
                           {"input_5", {stage1_states_, stage1_shape_}},
                           {"input_4", {reference_magnitude_, kSpectrumShape}}},
                          mask, stage1_states_);
      !st)
    return st;
  // The mask scales both parts of a bin, so the microphone's phase is kept: 3+4i with a mask of
  // 0.5 becomes 1.5+2i, and its magnitude falls from 5 to 2.5.
  for (size_t k = 0; k < kBins; ++k) mic_spectrum_[k] *= mask[k];

  // The first and last bins of a real signal's spectrum have no imaginary part, and the inverse
  // real transform relies on that.
  mic_spectrum_[0].imag(0.0f);
  mic_spectrum_[kBins - 1].imag(0.0f);
  kiss_fftri(m.inv, mic_bins, estimate_.data());
  // kiss_fft does not normalise, so a forward and inverse pass multiplies the signal by 512; this
  // undoes it.
  for (float& v : estimate_) v *= 1.0f / static_cast<float>(kFrame);

  if (auto st = run_stage(m.stage2, "stage 2",
                          {{"input_6", {estimate_, kFrameShape}},
                           {"input_8", {stage2_states_, stage2_shape_}},
                           {"input_7", {reference_ring_, kFrameShape}}},
                          m.stage2_frame, stage2_states_);
      !st)
    return st;
  // Reached only when both stages succeeded, so a failed block adds nothing to the overlap.
  for (size_t n = 0; n < kFrame; ++n) overlap_[n] += m.stage2_frame[n];
  return {};
}

}  // namespace dravo::capture
