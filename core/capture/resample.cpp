#include "core/capture/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <tuple>

namespace dravo::capture {

namespace {

// Stop-band attenuation of the Kaiser window; the pass band's lowest edge and the
// transition the filter aims at, as shares of the lower Nyquist frequency (a 16 kHz
// output keeps 7,040 Hz in its pass band; what folds back from just above 8 kHz lands
// in the transition band, above the pass band).
constexpr double kAttenuationDb = 100.0;
constexpr double kPassShare = 0.88;
constexpr double kTransitionShare = 0.16;
// Phase tables are built up to this many phases (and filter sizes); beyond, each
// output's taps are read from an oversampled kernel.
constexpr size_t kMaxTableFloats = size_t(1) << 20;
constexpr int kOversample = 512;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

double sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// One rate pair's filter, shared by every converter of that pair (immutable once built).
struct Design {
  int64_t in_unit = 1, out_unit = 1;  // the reduced fraction
  int64_t delay = 0;                  // output frames
  int64_t half = 1;                   // K: the window spans (-K, K) input samples
  size_t taps = 8;                    // per output, a multiple of 8
  int64_t first_tap = 0;              // offset of the first tap from the output's input position
  double cutoff = 0.25;               // cycles per input sample
  double beta = 0;
  std::vector<float> table;  // `taps` floats per phase, or empty
  std::vector<float> dense;  // the kernel at 1/kOversample steps over [-K, K], when no table

  // The continuous kernel at t input samples from the output's position.
  double kernel(double t) const {
    const double u = t / static_cast<double>(half);
    if (u <= -1.0 || u >= 1.0) return 0.0;
    const double w = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - u * u)) / std::cyl_bessel_i(0.0, beta);
    return 2.0 * cutoff * sinc(2.0 * cutoff * t) * w;
  }

  // Taps of one phase (frac = phase / out_unit of an input sample), summing to 1.
  void fill_exact(int64_t phase, float* out) const {
    const double frac = static_cast<double>(phase) / static_cast<double>(out_unit);
    double sum = 0;
    std::vector<double> v(taps);
    for (size_t i = 0; i < taps; ++i) {
      v[i] = kernel(frac - static_cast<double>(first_tap + static_cast<int64_t>(i)));
      sum += v[i];
    }
    for (size_t i = 0; i < taps; ++i) out[i] = static_cast<float>(v[i] / sum);
  }

  void fill_dense(int64_t phase, float* out) const {
    const double frac = static_cast<double>(phase) / static_cast<double>(out_unit);
    for (size_t i = 0; i < taps; ++i) {
      const double t = frac - static_cast<double>(first_tap + static_cast<int64_t>(i));
      const double at = (t + static_cast<double>(half)) * kOversample;
      if (at <= 0 || at >= static_cast<double>(dense.size() - 1)) {
        out[i] = 0;
        continue;
      }
      const auto lo = static_cast<size_t>(at);
      const double f = at - static_cast<double>(lo);
      out[i] = static_cast<float>(dense[lo] + f * (dense[lo + 1] - dense[lo]));
    }
  }
};

std::shared_ptr<const Design> build_design(uint32_t in_rate, uint32_t out_rate, int64_t in_unit, int64_t out_unit,
                                           int64_t delay) {
  auto d = std::make_shared<Design>();
  d->in_unit = in_unit;
  d->out_unit = out_unit;
  d->delay = delay;
  const double nyq = 0.5 * std::min(in_rate, out_rate);
  const double width = kAttenuationDb - 7.95;  // Kaiser's length formula: width * rate / (14.36 * length)
  // The longest window whose last tap has arrived when its output sub-chunk is due.
  const int64_t longest = std::max<int64_t>((((delay + 1) * in_unit) + out_unit - 1) / out_unit - 1, 4);
  const auto wanted = static_cast<int64_t>(std::ceil(width * in_rate / (14.36 * 2.0 * kTransitionShare * nyq)));
  d->half = std::min(longest, wanted);
  d->taps = static_cast<size_t>((2 * d->half + 7) / 8 * 8);
  d->first_tap = d->half - static_cast<int64_t>(d->taps) + 1;
  const double transition = width * in_rate / (14.36 * 2.0 * static_cast<double>(d->half));
  // The pass band reaches kPassShare of the Nyquist frequency; the centre is never above
  // Nyquist, so what folds back lands above the pass band.
  const double centre = std::min(nyq, std::max(nyq - transition / 2, kPassShare * nyq + transition / 2));
  d->cutoff = centre / in_rate;
  d->beta = 0.1102 * (kAttenuationDb - 8.7);
  if (static_cast<size_t>(out_unit) * d->taps <= kMaxTableFloats) {
    d->table.resize(static_cast<size_t>(out_unit) * d->taps);
    for (int64_t p = 0; p < out_unit; ++p) d->fill_exact(p, d->table.data() + static_cast<size_t>(p) * d->taps);
  } else {
    d->dense.resize(static_cast<size_t>(2 * d->half * kOversample + 1));
    for (size_t i = 0; i < d->dense.size(); ++i)
      d->dense[i] = static_cast<float>(d->kernel(static_cast<double>(i) / kOversample - static_cast<double>(d->half)));
  }
  return d;
}

// Designs are kept for the life of the process: a stream restarts often, rates are few.
std::shared_ptr<const Design> design_for(uint32_t in_rate, uint32_t out_rate, int64_t in_unit, int64_t out_unit,
                                         int64_t delay) {
  static std::mutex mu;
  static std::map<std::tuple<uint32_t, uint32_t, int64_t>, std::shared_ptr<const Design>> designs;
  std::lock_guard lock(mu);
  auto& slot = designs[{in_rate, out_rate, delay}];
  if (!slot) slot = build_design(in_rate, out_rate, in_unit, out_unit, delay);
  return slot;
}

// The inner product of `n` (a multiple of 8) floats, in eight lanes.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
float dot(const float* a, const float* b, size_t n) {
  using v8 = float __attribute__((vector_size(32)));
  v8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    v8 a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, a + i, 32);
    std::memcpy(&a1, a + i + 8, 32);
    std::memcpy(&a2, a + i + 16, 32);
    std::memcpy(&a3, a + i + 24, 32);
    std::memcpy(&b0, b + i, 32);
    std::memcpy(&b1, b + i + 8, 32);
    std::memcpy(&b2, b + i + 16, 32);
    std::memcpy(&b3, b + i + 24, 32);
    s0 += a0 * b0;
    s1 += a1 * b1;
    s2 += a2 * b2;
    s3 += a3 * b3;
  }
  for (; i + 8 <= n; i += 8) {
    v8 a0, b0;
    std::memcpy(&a0, a + i, 32);
    std::memcpy(&b0, b + i, 32);
    s0 += a0 * b0;
  }
  const v8 s = (s0 + s1) + (s2 + s3);
  return ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
}

// Four inner products of the same `n` taps with inputs `step` apart (the outputs of a
// single-phase ratio): the taps are loaded once for all four.
#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void dot4(const float* taps, const float* x, size_t step, size_t n, float* out) {
  using v8 = float __attribute__((vector_size(32)));
  v8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  for (size_t i = 0; i + 8 <= n; i += 8) {
    v8 t, x0, x1, x2, x3;
    std::memcpy(&t, taps + i, 32);
    std::memcpy(&x0, x + i, 32);
    std::memcpy(&x1, x + step + i, 32);
    std::memcpy(&x2, x + 2 * step + i, 32);
    std::memcpy(&x3, x + 3 * step + i, 32);
    s0 += t * x0;
    s1 += t * x1;
    s2 += t * x2;
    s3 += t * x3;
  }
  const v8* s[4] = {&s0, &s1, &s2, &s3};
  for (int k = 0; k < 4; ++k) {
    const v8& v = *s[k];
    out[k] = ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
  }
}

}  // namespace

struct FixedInConverter::Impl {
  std::shared_ptr<const Design> design;
  std::vector<float> input;  // input frames from absolute index `input_start` (zeros before the stream)
  int64_t input_start = 0;
  uint64_t fed = 0;      // input frames taken in, padding included
  int64_t next_out = 0;  // absolute index of the next output frame
  std::vector<float> scratch;
};

Result<std::unique_ptr<FixedInConverter>, std::string> FixedInConverter::make(uint32_t in_rate, uint32_t out_rate,
                                                                              size_t chunk, size_t sub_chunks) {
  if (in_rate == 0 || out_rate == 0 || chunk == 0 || sub_chunks == 0)
    return Err(std::string("invalid resampler parameters"));
  std::unique_ptr<FixedInConverter> c(new FixedInConverter());
  uint64_t g = std::gcd(static_cast<uint64_t>(in_rate), static_cast<uint64_t>(out_rate));
  uint64_t in_unit = in_rate / g, out_unit = out_rate / g;
  float target = static_cast<float>(chunk) / static_cast<float>(sub_chunks);
  auto k = static_cast<uint64_t>(std::ceil(target / static_cast<float>(in_unit)));
  c->chunk_ = chunk;
  c->fft_in_ = static_cast<size_t>(k * in_unit);
  c->fft_out_ = static_cast<size_t>(k * out_unit);
  auto impl = std::make_unique<Impl>();
  impl->design = design_for(in_rate, out_rate, static_cast<int64_t>(in_unit), static_cast<int64_t>(out_unit),
                            static_cast<int64_t>(c->output_delay()));
  const Design& d = *impl->design;
  // The first output reaches back before the stream: those frames read as zeros.
  impl->input_start = std::min<int64_t>(floor_div(-d.delay * d.in_unit, d.out_unit) + d.first_tap, 0);
  impl->input.assign(static_cast<size_t>(-impl->input_start), 0.0f);
  impl->input.reserve(impl->input.size() + 2 * chunk + d.taps);
  if (d.table.empty()) impl->scratch.resize(d.taps);
  c->impl_ = std::move(impl);
  return c;
}

FixedInConverter::~FixedInConverter() = default;

size_t FixedInConverter::taps() const { return impl_->design->taps; }

Status<std::string> FixedInConverter::process(const float* input, size_t real, std::vector<float>& out) {
  if (real > chunk_) return Err(std::string("more real frames than the chunk holds"));
  auto& m = *impl_;
  const Design& d = *m.design;
  m.input.insert(m.input.end(), input, input + real);
  m.input.resize(m.input.size() + (chunk_ - real), 0.0f);
  m.fed += chunk_;
  // Every output of each completed input sub-chunk.
  const auto due = static_cast<int64_t>(m.fed / fft_in_ * fft_out_);
  if (m.next_out < due) {
    const size_t base = out.size();
    out.resize(base + static_cast<size_t>(due - m.next_out));
    float* dst = out.data() + base;
    if (d.out_unit == 1) {
      const auto step = static_cast<size_t>(d.in_unit);
      for (; m.next_out + 4 <= due; m.next_out += 4, dst += 4) {
        const int64_t at = (m.next_out - d.delay) * d.in_unit + d.first_tap - m.input_start;
        if (at < 0 || static_cast<size_t>(at) + 3 * step + d.taps > m.input.size())
          return Err(std::string("the resampler's filter reaches past its input"));
        dot4(d.table.data(), m.input.data() + at, step, d.taps, dst);
      }
    }
    for (; m.next_out < due; ++m.next_out) {
      const int64_t pos = (m.next_out - d.delay) * d.in_unit;
      const int64_t whole = floor_div(pos, d.out_unit);
      const int64_t phase = pos - whole * d.out_unit;
      const int64_t at = whole + d.first_tap - m.input_start;
      if (at < 0 || static_cast<size_t>(at) + d.taps > m.input.size())
        return Err(std::string("the resampler's filter reaches past its input"));
      const float* taps = d.table.data() + static_cast<size_t>(phase) * d.taps;
      if (d.table.empty()) {
        d.fill_dense(phase, m.scratch.data());
        taps = m.scratch.data();
      }
      *dst++ = dot(taps, m.input.data() + at, d.taps);
    }
  }
  // Keep only what the next output reaches back to.
  const int64_t keep_from = floor_div((m.next_out - d.delay) * d.in_unit, d.out_unit) + d.first_tap;
  const int64_t drop = keep_from - m.input_start;
  if (drop > 0) {
    const auto n = static_cast<std::ptrdiff_t>(std::min<int64_t>(drop, static_cast<int64_t>(m.input.size())));
    m.input.erase(m.input.begin(), m.input.begin() + n);
    m.input_start += n;
  }
  return {};
}

Result<std::optional<StreamingResampler>, std::string> StreamingResampler::make(uint32_t input_rate_hz) {
  if (input_rate_hz == kOutputRate) return std::optional<StreamingResampler>();
  if (input_rate_hz == 0)
    return Err(
        fmt::format("invalid sample rate(s) for streaming resampling: {} Hz -> {} Hz", input_rate_hz, kOutputRate));
  auto conv = FixedInConverter::make(input_rate_hz, kOutputRate, kChunk, kSubChunks);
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
