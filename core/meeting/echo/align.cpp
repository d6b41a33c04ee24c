/*
 * Keeps the reference audio by absolute sample index, finds where in it a microphone window fits
 * best, and smooths those findings into a shift. The caller reads a reference window from the ring
 * and hands both windows to the worker, whose thread runs the estimator. It adds the shift in
 * force at that read to the result, then offers it to the tracker. One mutex guards the worker's
 * flags and result; the ring and the tracker take no lock.
 */
#include "core/meeting/echo/align.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/thread.h"

namespace dravo::meeting::echo {
namespace {

// Long enough that the circular correlation does not wrap at any shift tried: the last microphone
// sample at the largest shift meets index 15,999 + 16,000 = 31,999, still inside the reference
// window.
constexpr int kFft = 32'768;
constexpr int kBins = kFft / 2 + 1;
constexpr double kMicFloor = 0.00016;
constexpr double kRefFloor = 0.016;
constexpr int64_t kMaxShift = 16'000;
// The lag that shift 0 stands for, as the caller starts the reference window 12,800 samples early.
// A best shift of 12,240 gives a lag of 560, and 16,000 gives -3,200.
constexpr int64_t kLagBase = 12'800;

}  // namespace

ReferenceRing::ReferenceRing() : buf_(kRingLimit, 0.0f) {}

void ReferenceRing::append(std::span<const float> samples) {
  // Only the last `kRingLimit` samples of a block can stay.
  if (samples.size() > kRingLimit) {
    const size_t drop = samples.size() - kRingLimit;
    head_ = 0;
    // end() counts `held_`, so this must come before `held_` is cleared.
    start_ = end() + static_cast<int64_t>(drop);
    held_ = 0;
    evicted_below_ = start_;
    samples = samples.subspan(drop);
  }
  // Evicts what the new samples push out, then writes them in at most two runs.
  const size_t n = samples.size();
  if (held_ + n > kRingLimit) {
    const size_t evict = held_ + n - kRingLimit;
    head_ = (head_ + evict) % kRingLimit;
    start_ += static_cast<int64_t>(evict);
    held_ -= evict;
    evicted_below_ = start_;
  }
  // With kRingLimit - 100 samples held from position 0, 300 new ones evict 200: `head_` becomes
  // 200, `at` is kRingLimit - 100, 100 samples fit there and the other 200 go to the front.
  const size_t at = (head_ + held_) % kRingLimit;
  const size_t first = std::min(n, kRingLimit - at);
  std::copy_n(samples.begin(), first, buf_.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), buf_.begin());
  held_ += n;
}

void ReferenceRing::push(int64_t start, std::span<const float> samples) {
  if (!started_) {
    start_ = start;
    started_ = true;
  }
  const int64_t held_end = end();
  if (start < held_end) {
    const int64_t skip = held_end - start;
    if (skip >= static_cast<int64_t>(samples.size())) return;
    samples = samples.subspan(static_cast<size_t>(skip));
  } else if (start > held_end) {
    const uint64_t gap = static_cast<uint64_t>(start - held_end);
    if (gap < kRingLimit) {
      const std::vector<float> zeros(gap, 0.0f);
      append(zeros);
    } else {
      // Zeros for such a gap would push out every held sample, so the ring restarts. The mark
      // rises only to the old end: the gap was never held, so it does not count as evicted.
      if (held_ > 0) evicted_below_ = std::max(evicted_below_, held_end);
      held_ = 0;
      head_ = 0;
      start_ = start;
    }
  }
  append(samples);
}

void ReferenceRing::read(int64_t start, std::span<float> out) const {
  std::fill(out.begin(), out.end(), 0.0f);
  if (!started_) return;
  const int64_t lo = std::max(start, start_), hi = std::min(start + static_cast<int64_t>(out.size()), end());
  if (lo >= hi) return;
  const size_t from = (head_ + static_cast<size_t>(lo - start_)) % kRingLimit;
  const size_t count = static_cast<size_t>(hi - lo);
  const size_t first = std::min(count, kRingLimit - from);
  float* dst = out.data() + (lo - start);
  std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(from), first, dst);
  std::copy_n(buf_.begin(), count - first, dst + first);
}

struct LagEstimator::Plan {
  kiss_fftr_cfg fwd = kiss_fftr_alloc(kFft, 0, nullptr, nullptr);
  kiss_fftr_cfg inv = kiss_fftr_alloc(kFft, 1, nullptr, nullptr);
  std::vector<float> mic_in = std::vector<float>(kFft), ref_in = std::vector<float>(kFft),
                     corr = std::vector<float>(kFft);
  std::vector<kiss_fft_cpx> mic_spec = std::vector<kiss_fft_cpx>(kBins), ref_spec = std::vector<kiss_fft_cpx>(kBins),
                            cross = std::vector<kiss_fft_cpx>(kBins);
  // Prefix sums of squares: energy[b] - energy[a] is the energy of samples a to b - 1, so each
  // shift gets its reference energy from one subtraction.
  std::vector<double> energy = std::vector<double>(kRefWindow + 1);
  ~Plan() {
    kiss_fftr_free(fwd);
    kiss_fftr_free(inv);
  }
};

LagEstimator::LagEstimator() : plan_(std::make_unique<Plan>()) {}
LagEstimator::~LagEstimator() = default;

std::optional<LagMeasurement> LagEstimator::measure(std::span<const float> mic, std::span<const float> reference) {
  if (mic.size() != kMicWindow || reference.size() != kRefWindow) return std::nullopt;
  Plan& p = *plan_;
  // Both running sums are sequential chains; summed side by side their latencies overlap,
  // each still in its own order.
  double em = 0;
  p.energy[0] = 0;
  for (size_t i = 0; i < kMicWindow; ++i) {
    em += static_cast<double>(mic[i]) * mic[i];
    p.energy[i + 1] = p.energy[i] + static_cast<double>(reference[i]) * reference[i];
  }
  // Also keeps `em` above zero for the division in the score.
  if (em <= kMicFloor) return std::nullopt;
  for (size_t i = kMicWindow; i < kRefWindow; ++i)
    p.energy[i + 1] = p.energy[i] + static_cast<double>(reference[i]) * reference[i];

  std::copy(mic.begin(), mic.end(), p.mic_in.begin());
  std::fill(p.mic_in.begin() + kMicWindow, p.mic_in.end(), 0.0f);
  std::copy(reference.begin(), reference.end(), p.ref_in.begin());
  std::fill(p.ref_in.begin() + kRefWindow, p.ref_in.end(), 0.0f);
  kiss_fftr(p.fwd, p.mic_in.data(), p.mic_spec.data());
  kiss_fftr(p.fwd, p.ref_in.data(), p.ref_spec.data());
  for (int k = 0; k < kBins; ++k) {
    const auto m = p.mic_spec[k], r = p.ref_spec[k];
    // conj(m) * r
    p.cross[k].r = m.r * r.r + m.i * r.i;
    p.cross[k].i = m.r * r.i - m.i * r.r;
  }
  p.cross[0].i = 0;
  p.cross[kBins - 1].i = 0;
  kiss_fftri(p.inv, p.cross.data(), p.corr.data());

  std::optional<int64_t> best_t;
  double best = 0;
  for (int64_t t = 0; t <= kMaxShift; ++t) {
    const double er = p.energy[static_cast<size_t>(t) + kMicWindow] - p.energy[static_cast<size_t>(t)];
    if (er < kRefFloor) continue;
    // The inverse transform leaves its output scaled by kFft. Dividing by both energies makes the
    // score independent of loudness, so an echo at a quarter of the level still scores near 1; the
    // absolute value lets an echo of inverted polarity count too.
    const double score = std::abs(static_cast<double>(p.corr[static_cast<size_t>(t)]) / kFft) / std::sqrt(em * er);
    if (!best_t || score > best) {
      best = score;
      best_t = t;
    }
  }
  if (!best_t) return std::nullopt;
  return LagMeasurement{kLagBase - *best_t, static_cast<float>(std::min(best, 1.0))};
}

struct LagWorker::State {
  LagEstimator estimator;
  std::vector<float> mic = std::vector<float>(kMicWindow), reference = std::vector<float>(kRefWindow);
  std::mutex mu;
  std::condition_variable cv;
  bool job = false, done = false, stop = false;
  std::optional<LagMeasurement> result;
  std::thread thread;

  void run() {
    set_current_thread_name("dravo-echo-lag");
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [this] { return job || stop; });
      if (stop) return;
      lock.unlock();
      // The windows are the caller's again only after `done`.
      auto measured = estimator.measure(mic, reference);
      lock.lock();
      result = measured;
      job = false;
      done = true;
      cv.notify_all();
    }
  }
};

LagWorker::LagWorker() : state_(std::make_unique<State>()) {
  // The raw pointer stays valid because the destructor joins the thread before `state_` is freed.
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

LagWorker::~LagWorker() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_all();
  state_->thread.join();
}

void LagWorker::start(std::span<const float> mic, std::span<const float> reference) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&s] { return !s.job; });
  if (mic.size() != kMicWindow || reference.size() != kRefWindow) {
    // An empty result is published, so the matching wait() returns instead of blocking.
    s.result.reset();
    s.done = true;
    return;
  }
  std::copy(mic.begin(), mic.end(), s.mic.begin());
  std::copy(reference.begin(), reference.end(), s.reference.begin());
  s.done = false;
  s.job = true;
  s.cv.notify_all();
}

// Takes `done` back, so a second call without a new start() would block for good.
std::optional<LagMeasurement> LagWorker::wait() {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&s] { return s.done; });
  s.done = false;
  return s.result;
}

// Works on a copy, so `window_` keeps its arrival order for dropping the oldest. Needs at least
// one lag.
int64_t LagTracker::median(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void LagTracker::offer(std::optional<LagMeasurement> m) {
  if (!m) return;
  if (m->confidence < 0.3f) {
    confident_ = false;
    // Before the lock, a weak measurement discards the lags so far, so those that lock have no
    // weak one between them.
    if (!locked_) window_.clear();
    return;
  }
  if (window_.size() == 5) window_.erase(window_.begin());
  window_.push_back(m->lag);
  if (locked_) {
    confident_ = true;
    estimates_ms_.push_back(static_cast<int32_t>(m->lag / 16));
    const int64_t target = median(window_) - kLagLead;
    const int64_t delta = target - lag_in_force_;
    // Beyond 640 samples the shift is set at once; from 17 to 640 it moves by at most 32 per
    // measurement. A steady target 100 away takes three steps of 32, and the last 4 samples are
    // left alone.
    if (std::llabs(delta) > kJumpLimit) {
      lag_in_force_ = target;
      ++jumps_;
    } else if (std::llabs(delta) >= 17) {
      lag_in_force_ += std::clamp<int64_t>(delta, -32, 32);
    }
    return;
  }
  // The first confident lag uses up the flag whether or not it moves the shift; weak ones returned
  // earlier and leave it set.
  if (std::exchange(follow_first_, false)) {
    const int64_t target = m->lag - kLagLead;
    if (std::llabs(target - lag_in_force_) > kJumpLimit) {
      lag_in_force_ = target;
      ++jumps_;
    }
  }
  if (window_.size() < 2) return;
  // Two lags must agree within 10 ms; a third locks regardless, as the median then passes over a
  // single outlier.
  if (window_.size() == 2 && std::llabs(window_[0] - window_[1]) > 160) return;
  locked_ = true;
  confident_ = true;
  for (int64_t lag : window_) estimates_ms_.push_back(static_cast<int32_t>(lag / 16));
  const int64_t target = median(window_) - kLagLead;
  if (std::llabs(target - lag_in_force_) >= 17) {
    lag_in_force_ = target;
    ++jumps_;
  }
}

void LagTracker::unlock() {
  window_.clear();
  locked_ = false;
  confident_ = false;
  follow_first_ = false;
}

void LagTracker::follow_new_path() {
  unlock();
  // Set after unlock(), which clears this flag.
  follow_first_ = true;
}

}  // namespace dravo::meeting::echo
