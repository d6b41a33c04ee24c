/*
 * Cleans a 16 kHz stream in overlapping frames: push() collects samples until a frame of 512 is
 * full, run_frame() transforms it, runs the model and transforms it back, and the overlap-add
 * yields 256 finished samples. The model's recurrent caches and the second half of each frame
 * carry over to the next, so frames must run in stream order. flush() ends the stream by padding
 * what is left, and take_unemitted() gives the raw samples back after a failed push. Two counters
 * of samples fed and emitted keep the output as long as the input.
 */
#include "core/capture/gtcrn.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

#include "core/asr/runtime/ort.h"

namespace dravo::capture {

namespace {
// The element counts must match the buffers passed with these shapes: 257 × 2 values for the
// spectrum, 2 × 16 × 16 × 33 = 16896, 2 × 3 × 16 = 96 and 2 × 33 × 16 = 1056 for the caches.
constexpr int64_t kMixShape[] = {1, 257, 1, 2};
constexpr int64_t kConvShape[] = {2, 1, 16, 16, 33};
constexpr int64_t kTraShape[] = {2, 3, 1, 1, 16};
constexpr int64_t kInterShape[] = {2, 1, 33, 16};
constexpr size_t kBins = GtcrnStage::kFft / 2 + 1;

// The weight is the sum of the squared windows that overlap at this sample, so dividing by it
// undoes the windowing. At the very first sample the window, and with it the weight, is 0; the
// floor then gives 0 plus 0.3 × dry instead of 0 / 0. With overlap 0.2, frame 0.3, weight 1 and
// dry 0.5 the result is 0.35 + 0.15 = 0.5.
float mix_sample(float overlap, float frame, float weight, float dry) {
  float v = 0.7f * (overlap + frame) / std::max(weight, 1e-8f) + 0.3f * dry;
  return std::clamp(v, -1.0f, 1.0f);
}
}  // namespace

// The arrays are scratch space overwritten by every frame, which is why a stage cannot run two
// frames at once even though its session may be shared.
struct GtcrnStage::Impl {
  std::shared_ptr<const ort::Session> session;
  kiss_fftr_cfg fwd = nullptr;
  kiss_fftr_cfg inv = nullptr;
  std::array<float, kFft> time{};
  std::array<kiss_fft_cpx, kBins> spec{};
  std::vector<float> mix = std::vector<float>(kBins * 2);
  explicit Impl(std::shared_ptr<const ort::Session> s) : session(std::move(s)) {}
  ~Impl() {
    kiss_fftr_free(fwd);
    kiss_fftr_free(inv);
  }
};

GtcrnStage::GtcrnStage() = default;
GtcrnStage::~GtcrnStage() = default;

Result<std::shared_ptr<const ort::Session>, std::string> GtcrnStage::load(std::span<const uint8_t> model) {
  auto options = ort::SessionOptions::create();
  if (!options) return Err("failed to create the ONNX Runtime session builder for GTCRN: " + options.error().message);
  if (auto st = options->set_optimization_level(ort::GraphOptimization::Layout); !st)
    return Err("failed to set GTCRN optimization level: " + st.error().message);
  if (auto st = options->set_intra_op_threads(1); !st)
    return Err("failed to set GTCRN intra-op threads: " + st.error().message);
  // Checked apart from the load itself, so that a build without the model gets a message saying so
  // rather than a parse error.
  if (model.empty())
    return Err(
        std::string("failed to load the embedded GTCRN model: this build carries no GTCRN model (models/gtcrn.onnx was "
                    "absent when it was built)"));
  auto session = ort::Session::from_bytes(model, *options);
  if (!session) return Err("failed to load the embedded GTCRN model: " + session.error().message);
  return std::make_shared<const ort::Session>(std::move(*session));
}

Result<std::unique_ptr<GtcrnStage>, std::string> GtcrnStage::make(std::span<const uint8_t> model) {
  auto session = load(model);
  if (!session) return Err(session.error());
  return over(std::move(*session));
}

Result<std::unique_ptr<GtcrnStage>, std::string> GtcrnStage::over(std::shared_ptr<const ort::Session> session) {
  std::unique_ptr<GtcrnStage> s(new GtcrnStage());
  s->impl_ = std::make_unique<Impl>(std::move(session));
  s->impl_->fwd = kiss_fftr_alloc(static_cast<int>(kFft), 0, nullptr, nullptr);
  s->impl_->inv = kiss_fftr_alloc(static_cast<int>(kFft), 1, nullptr, nullptr);
  if (!s->impl_->fwd || !s->impl_->inv) return Err(std::string("could not plan the GTCRN transforms"));
  for (size_t n = 0; n < kFft; ++n) {
    // The square root of a periodic Hann window, because it is applied twice, before the forward
    // and after the inverse transform. The product is a Hann window, whose halves add up to 1 at a
    // hop of 256: at n = 128 and n = 384 the squares are 0.5 each.
    s->window_[n] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2 * M_PI * n / kFft)));
    s->window_sq_[n] = s->window_[n] * s->window_[n];
  }
  s->pending_.reserve(2 * kFft);
  return s;
}

void GtcrnStage::reset() {
  // The session, the transform plans and the window hold nothing of the stream, so they are kept.
  caches_ = GtcrnCaches{};
  pending_.clear();
  overlap_tail_.fill(0.0f);
  overlap_weight_.fill(0.0f);
  samples_in_ = samples_out_ = 0;
}

Result<std::array<float, GtcrnStage::kFft>, std::string> GtcrnStage::run_frame(const float* frame) {
  auto& m = *impl_;
  for (size_t n = 0; n < kFft; ++n) m.time[n] = frame[n] * window_[n];
  kiss_fftr(m.fwd, m.time.data(), m.spec.data());
  for (size_t k = 0; k < kBins; ++k) {
    // Real and imaginary parts alternate, as the last dimension of kMixShape requires; the result
    // is read back in the same layout.
    m.mix[2 * k] = m.spec[k].r;
    m.mix[2 * k + 1] = m.spec[k].i;
  }
  auto tensor = [](const char* name, std::span<const float> data,
                   std::span<const int64_t> shape) -> Result<ort::Value, std::string> {
    auto v = ort::Value::copy_of(data, shape);
    if (!v) return Err(fmt::format("failed to build the GTCRN \"{}\" tensor: {}", name, v.error().message));
    return std::move(*v);
  };
  auto mix = tensor("mix", m.mix, kMixShape);
  if (!mix) return Err(mix.error());
  auto conv = tensor("conv_cache", caches_.conv_cache, kConvShape);
  if (!conv) return Err(conv.error());
  auto tra = tensor("tra_cache", caches_.tra_cache, kTraShape);
  if (!tra) return Err(tra.error());
  auto inter = tensor("inter_cache", caches_.inter_cache, kInterShape);
  if (!inter) return Err(inter.error());

  const ort::NamedValue inputs[] = {
      {"mix", &*mix}, {"conv_cache", &*conv}, {"tra_cache", &*tra}, {"inter_cache", &*inter}};
  std::vector<std::string> names;
  // Only outputs that the session declares are requested. A missing one is then reported by name
  // in read() instead of failing the whole run.
  for (const char* n : {"enh", "conv_cache_out", "tra_cache_out", "inter_cache_out"})
    if (m.session->output(n)) names.emplace_back(n);
  auto outs = m.session->run(inputs, names);
  if (!outs) return Err("GTCRN inference failed: " + outs.error().message);
  auto find = [&](std::string_view name) -> const ort::Value* {
    // Results come back in the order of the requested names, so an index into one list is valid
    // for the other.
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return &(*outs)[i];
    return nullptr;
  };
  // Type and length are checked before use, as the loops below index by the expected size. The
  // span points into outs and must not outlive this call.
  auto read = [&](const char* name, size_t expected) -> Result<std::span<const float>, std::string> {
    const ort::Value* v = find(name);
    if (!v) return Err(fmt::format("GTCRN session produced no \"{}\" tensor", name));
    if (v->type() != ort::ElementType::Float)
      return Err(fmt::format("could not read the GTCRN \"{}\" tensor: its elements are {}, not float", name,
                             ort::element_type_name(v->type())));
    auto f = v->floats();
    if (f.size() != expected)
      return Err(fmt::format("GTCRN \"{}\" tensor had unexpected length {} (expected {})", name, f.size(), expected));
    return f;
  };
  auto enh = read("enh", kBins * 2);
  if (!enh) return Err(enh.error());
  for (size_t k = 0; k < kBins; ++k) m.spec[k] = {(*enh)[2 * k], (*enh)[2 * k + 1]};
  // The first and last bins of a real signal's spectrum have no imaginary part, but the model's
  // output may contain one.
  m.spec[0].i = 0;
  m.spec[kBins - 1].i = 0;
  kiss_fftri(m.inv, m.spec.data(), m.time.data());
  std::array<float, kFft> out;
  // The inverse transform does not scale, so a round trip multiplies by 512; the factor 1 / kFft
  // takes that out again.
  for (size_t n = 0; n < kFft; ++n) out[n] = m.time[n] * (1.0f / kFft) * window_[n];

  struct CacheSlot {
    const char* name;
    std::vector<float>* cache;
  } slots[] = {{"conv_cache_out", &caches_.conv_cache},
               {"tra_cache_out", &caches_.tra_cache},
               {"inter_cache_out", &caches_.inter_cache}};
  // The caches are touched only after the spectrum was read successfully, so a failed inference
  // leaves them at the previous frame.
  for (auto& slot : slots) {
    auto c = read(slot.name, slot.cache->size());
    if (!c) return Err(c.error());
    std::copy(c->begin(), c->end(), slot.cache->begin());
  }
  return out;
}

Result<std::vector<float>, std::string> GtcrnStage::push(const float* samples, size_t n) {
  samples_in_ += n;
  pending_.insert(pending_.end(), samples, samples + n);
  std::vector<float> out;
  size_t at = 0;
  // A frame needs 512 samples but uses up 256. Starting empty, 1000 samples give frames at 0 and
  // 256, which emit 512 samples and leave 488 pending for the next call.
  while (pending_.size() - at >= kFft) {
    auto frame = run_frame(pending_.data() + at);
    if (!frame) return Err(frame.error());  // this call emits nothing; pending keeps it all
    for (size_t i = 0; i < kHop; ++i)
      out.push_back(mix_sample(overlap_tail_[i], (*frame)[i], overlap_weight_[i] + window_sq_[i], pending_[at + i]));
    // The second half of the frame waits here for the first half of the next one, together with
    // its share of the weight.
    std::copy(frame->begin() + kHop, frame->end(), overlap_tail_.begin());
    std::copy(window_sq_.begin() + kHop, window_sq_.end(), overlap_weight_.begin());
    at += kHop;
  }
  // Samples leave the buffer only once the whole call has succeeded. After a failure in a later
  // frame, those of the earlier frames are therefore still there for take_unemitted().
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  samples_out_ += out.size();
  return out;
}

std::vector<float> GtcrnStage::take_unemitted() {
  std::vector<float> out;
  out.swap(pending_);
  // The raw samples count as emitted, so a later flush() does not owe them again. The overlap is
  // cleared as it belongs to audio that is being returned here unprocessed.
  samples_out_ = samples_in_;
  overlap_tail_.fill(0.0f);
  overlap_weight_.fill(0.0f);
  return out;
}

Result<std::vector<float>, std::string> GtcrnStage::flush() {
  if (pending_.empty()) return std::vector<float>{};
  std::array<float, kFft> padded{};
  size_t take = std::min(pending_.size(), kFft);
  // What is missing at the end of the frame stays zero, in the model's input as well as in the dry
  // part of the mix.
  std::copy_n(pending_.begin(), take, padded.begin());
  pending_.clear();
  auto frame = run_frame(padded.data());
  if (!frame) return Err(frame.error());
  std::vector<float> out(kFft);
  for (size_t i = 0; i < kHop; ++i)
    out[i] = mix_sample(overlap_tail_[i], (*frame)[i], overlap_weight_[i] + window_sq_[i], padded[i]);
  std::copy(frame->begin() + kHop, frame->end(), overlap_tail_.begin());
  std::copy(window_sq_.begin() + kHop, window_sq_.end(), overlap_weight_.begin());
  // No frame follows to overlap the second half, so it gets a contribution of 0 and is divided by
  // its own window weight alone.
  for (size_t j = 0; j < kHop; ++j)
    out[kHop + j] = mix_sample(overlap_tail_[j], 0.0f, overlap_weight_[j], padded[kHop + j]);
  // Cuts off the padding: after 600 samples fed and 256 emitted by push(), 344 are owed, so the
  // 512 computed here shrink to 344 and the totals agree.
  uint64_t owed = samples_in_ > samples_out_ ? samples_in_ - samples_out_ : 0;
  out.resize(static_cast<size_t>(std::min<uint64_t>(kFft, owed)));
  samples_out_ = std::min(samples_in_, samples_out_ + out.size());
  return out;
}

}  // namespace dravo::capture
