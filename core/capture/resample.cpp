#include "core/capture/resample.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dravo::capture {

struct FftFixedInConverter::Impl {
  kiss_fftr_cfg fwd = nullptr;  // 2 * fft_in
  kiss_fftr_cfg inv = nullptr;  // 2 * fft_out
  std::vector<kiss_fft_cpx> filter;  // fft_in + 1 bins, scaled for the inverse
  std::vector<kiss_fft_cpx> spec_in, spec_out;
  std::vector<float> time_in, time_out, overlap, buffered;
  ~Impl() {
    kiss_fftr_free(fwd);
    kiss_fftr_free(inv);
  }
};

namespace {
double sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }
}  // namespace

Result<std::unique_ptr<FftFixedInConverter>, std::string> FftFixedInConverter::make(uint32_t in_rate,
                                                                                   uint32_t out_rate,
                                                                                   size_t chunk,
                                                                                   size_t sub_chunks) {
  if (in_rate == 0 || out_rate == 0 || chunk == 0 || sub_chunks == 0)
    return Err(std::string("invalid resampler parameters"));
  std::unique_ptr<FftFixedInConverter> c(new FftFixedInConverter());
  uint64_t g = std::gcd(static_cast<uint64_t>(in_rate), static_cast<uint64_t>(out_rate));
  uint64_t in_unit = in_rate / g, out_unit = out_rate / g;
  float target = static_cast<float>(chunk) / static_cast<float>(sub_chunks);
  auto k = static_cast<uint64_t>(std::ceil(target / static_cast<float>(in_unit)));
  c->chunk_ = chunk;
  c->fft_in_ = static_cast<size_t>(k * in_unit);
  c->fft_out_ = static_cast<size_t>(k * out_unit);
  auto impl = std::make_unique<Impl>();
  size_t n_in = 2 * c->fft_in_, n_out = 2 * c->fft_out_;
  impl->fwd = kiss_fftr_alloc(static_cast<int>(n_in), 0, nullptr, nullptr);
  impl->inv = kiss_fftr_alloc(static_cast<int>(n_out), 1, nullptr, nullptr);
  if (!impl->fwd || !impl->inv) return Err(std::string("could not plan the resampler's transforms"));

  // Windowed-sinc low-pass of fft_in + 1 taps centred on fft_in / 2 (so the output delay
  // is fft_out / 2), cut just below the lower Nyquist frequency (Blackman window).
  size_t taps = c->fft_in_ + 1;
  double nyq = 0.5 * std::min(in_rate, out_rate);
  double transition = 5.5 * in_rate / static_cast<double>(taps);
  double fc = std::max(nyq - transition / 2, nyq * 0.5) / in_rate;  // cycles per input sample
  double centre = c->fft_in_ / 2.0;
  std::vector<float> h(n_in, 0.0f);
  double sum = 0;
  for (size_t i = 0; i < taps; ++i) {
    double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / (taps - 1)) + 0.08 * std::cos(4 * M_PI * i / (taps - 1));
    double v = 2 * fc * sinc(2 * fc * (static_cast<double>(i) - centre)) * w;
    h[i] = static_cast<float>(v);
    sum += v;
  }
  double scale = 1.0 / sum / static_cast<double>(n_in);
  for (auto& v : h) v = static_cast<float>(v * scale);
  impl->filter.resize(c->fft_in_ + 1);
  kiss_fftr(impl->fwd, h.data(), impl->filter.data());

  impl->spec_in.resize(c->fft_in_ + 1);
  impl->spec_out.resize(c->fft_out_ + 1);
  impl->time_in.assign(n_in, 0.0f);
  impl->time_out.assign(n_out, 0.0f);
  impl->overlap.assign(c->fft_out_, 0.0f);
  impl->buffered.reserve(c->fft_in_ + chunk);
  c->impl_ = std::move(impl);
  return c;
}

FftFixedInConverter::~FftFixedInConverter() = default;

Status<std::string> FftFixedInConverter::process(const float* input, size_t real, std::vector<float>& out) {
  if (real > chunk_) return Err(std::string("more real frames than the chunk holds"));
  auto& m = *impl_;
  m.buffered.insert(m.buffered.end(), input, input + real);
  m.buffered.resize(m.buffered.size() + (chunk_ - real), 0.0f);
  size_t used = 0;
  size_t bins = std::min(fft_in_, fft_out_);
  while (m.buffered.size() - used >= fft_in_) {
    std::copy_n(m.buffered.begin() + static_cast<std::ptrdiff_t>(used), fft_in_, m.time_in.begin());
    std::fill(m.time_in.begin() + static_cast<std::ptrdiff_t>(fft_in_), m.time_in.end(), 0.0f);
    kiss_fftr(m.fwd, m.time_in.data(), m.spec_in.data());
    std::fill(m.spec_out.begin(), m.spec_out.end(), kiss_fft_cpx{0, 0});
    for (size_t k = 0; k <= bins; ++k) {
      const auto& a = m.spec_in[k];
      const auto& b = m.filter[k];
      m.spec_out[k] = {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
    }
    kiss_fftri(m.inv, m.spec_out.data(), m.time_out.data());
    size_t base = out.size();
    out.resize(base + fft_out_);
    for (size_t i = 0; i < fft_out_; ++i) {
      out[base + i] = m.time_out[i] + m.overlap[i];
      m.overlap[i] = m.time_out[fft_out_ + i];
    }
    used += fft_in_;
  }
  m.buffered.erase(m.buffered.begin(), m.buffered.begin() + static_cast<std::ptrdiff_t>(used));
  return {};
}

Result<std::optional<StreamingResampler>, std::string> StreamingResampler::make(uint32_t input_rate_hz) {
  if (input_rate_hz == kOutputRate) return std::optional<StreamingResampler>();
  if (input_rate_hz == 0)
    return Err(fmt::format("invalid sample rate(s) for streaming resampling: {} Hz -> {} Hz", input_rate_hz,
                           kOutputRate));
  auto conv = FftFixedInConverter::make(input_rate_hz, kOutputRate, kChunk, kSubChunks);
  if (!conv) return Err(conv.error());
  StreamingResampler r;
  r.delay_left_ = (*conv)->output_delay();
  r.converter_ = std::move(*conv);
  r.input_rate_hz_ = input_rate_hz;
  r.pending_.reserve(2 * kChunk);
  return std::optional<StreamingResampler>(std::move(r));
}

void StreamingResampler::drop_delay(std::vector<float>& out) {
  auto drop = static_cast<size_t>(std::min<uint64_t>(delay_left_, out.size()));
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(drop));
  delay_left_ -= drop;
}

Result<std::vector<float>, std::string> StreamingResampler::push(const float* samples, size_t n) {
  frames_fed_ += n;
  pending_.insert(pending_.end(), samples, samples + n);
  std::vector<float> out;
  size_t consumed = 0;
  while (pending_.size() - consumed >= kChunk) {
    auto st = converter_->process(pending_.data() + consumed, kChunk, out);
    consumed += kChunk;
    if (!st) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
      return Err("streaming resampling failed: " + st.error());
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
  drop_delay(out);
  frames_emitted_ += out.size();
  return out;
}

Result<std::vector<float>, std::string> StreamingResampler::finish() {
  uint64_t expected = (frames_fed_ * output_rate_hz_ + input_rate_hz_ - 1) / input_rate_hz_;
  std::vector<float> tail;
  std::vector<float> chunk(kChunk, 0.0f);
  auto convert = [&](size_t real, const char* what) -> Status<std::string> {
    std::vector<float> out;
    auto st = converter_->process(chunk.data(), real, out);
    if (!st) return Err(std::string(what) + st.error());
    drop_delay(out);
    frames_emitted_ += out.size();
    tail.insert(tail.end(), out.begin(), out.end());
    return {};
  };
  std::vector<float> rest;
  rest.swap(pending_);
  if (!rest.empty()) {
    std::copy(rest.begin(), rest.end(), chunk.begin());
    auto st = convert(rest.size(), "streaming resample flush failed: ");
    if (!st) return Err(st.error());
    std::fill(chunk.begin(), chunk.end(), 0.0f);
  }
  int pumps = 0;
  while (frames_emitted_ < expected && pumps < kMaxPumps) {
    ++pumps;
    auto st = convert(0, "streaming resample drain failed: ");
    if (!st) return Err(st.error());
  }
  if (frames_emitted_ < expected)
    return Err(fmt::format(
        "streaming resampler flush exhausted the {}-pump safety bound: emitted {} of {} expected output frames",
        kMaxPumps, frames_emitted_, expected));
  if (frames_emitted_ > expected) {
    auto excess = static_cast<size_t>(frames_emitted_ - expected);
    tail.resize(tail.size() > excess ? tail.size() - excess : 0);
    frames_emitted_ = expected;
  }
  return tail;
}

}  // namespace dravo::capture
