/*
 * Cleans a stream chunk by chunk: process() filters, resamples and denoises what it is given, and
 * flush() drains what the stages still hold and trims the output to the length the input implies.
 * Both count frames, and that trim depends on the counts, so chunks must arrive in order with
 * flush() last. restart() clears counts and stage state for the next interval. Chains are separate
 * except for the model session, which they share behind a lock.
 */
#include "core/capture/denoise.h"

#include <chrono>
#include <mutex>

#include "core/base/log.h"

namespace dravo::capture {

namespace {
constexpr std::string_view kTarget = "dravo_core::capture";
constexpr double kHighPassHz = 90.0;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Adds the time of its scope to an accumulator.
struct Timed {
  // A reference, so the accumulator must outlive the scope. The destructor also runs on an early
  // error return, which keeps failed work in the timings.
  double& acc;
  Clock::time_point t0 = Clock::now();
  ~Timed() { acc += ms_since(t0); }
};

// The session over the embedded model, loaded under the lock by the first chain that
// needs it (a failed load is tried again by the next chain). Never destroyed: the
// session outlives static destruction instead of racing the runtime's own.
Result<std::unique_ptr<GtcrnStage>, std::string> embedded_stage() {
  struct Loaded {
    std::mutex mutex;
    std::shared_ptr<const ort::Session> session;
  };
  static auto* loaded = new Loaded;
  std::shared_ptr<const ort::Session> session;
  {
    // Held through the load, so chains made at the same time wait for one session instead of
    // loading several.
    std::lock_guard lock(loaded->mutex);
    if (!loaded->session) {
      auto made = GtcrnStage::load(embedded_gtcrn_model());
      if (!made) return Err(made.error());
      loaded->session = std::move(*made);
    }
    session = loaded->session;
  }
  return GtcrnStage::over(std::move(session));
}
}  // namespace

// Both windows last 20 ms, which keeps the two noise floors comparable: 48000 / 50 = 960 samples
// going in, 320 at 16 kHz coming out.
StreamingDenoiser::StreamingDenoiser(uint32_t rate)
    : input_levels_(rate / 50), output_levels_(320), high_pass_(kHighPassHz, rate), input_rate_hz_(rate) {}

Result<StreamingDenoiser, std::string> StreamingDenoiser::build(uint32_t rate, Stage stage) {
  // Comes before the constructor because it rejects a rate of 0, which the filter would otherwise
  // be built with.
  auto resampler = StreamingResampler::make(rate);
  if (!resampler) return Err(resampler.error());
  StreamingDenoiser d(rate);
  d.resampler_ = std::move(*resampler);
  if (stage == Stage::Embedded) {
    auto made = embedded_stage();
    if (!made) return Err(made.error());
    d.gtcrn_ = std::move(*made);
  }
  return d;
}

Result<StreamingDenoiser, std::string> StreamingDenoiser::make(uint32_t rate, bool without_model) {
  const Stage stage = without_model ? Stage::None : Stage::Embedded;
  auto chain = build(rate, stage);
  if (!chain) return chain;
  // A throwaway chain of the same kind takes silence first, on the caller's thread, before
  // any stream runs: the code and working memory of the first chunk (mostly ONNX Runtime's
  // kernels, which loading the session leaves untouched) are paged in here. On the audio
  // worker, one page read queued behind a busy disk's writes held the first chunk for
  // seconds while the device filled the ring.
  if (auto warm = build(rate, stage)) {
    // A failure in the warm-up is ignored, as the chain to return already exists. Using a second
    // chain keeps the silence out of the returned one's counters, levels and filter state.
    const std::vector<float> silence(rate / 20, 0.0f);  // 50 ms: one model frame and more
    (void)warm->process(silence, true);
  }
  return chain;
}

Result<StreamingDenoiser, std::string> StreamingDenoiser::make_with_model(uint32_t rate,
                                                                          std::span<const uint8_t> model) {
  // Built without a stage, then given one over the caller's bytes. This path does no warm-up and
  // leaves the shared session alone.
  auto d = build(rate, Stage::None);
  if (!d) return d;
  auto stage = GtcrnStage::make(model);
  if (!stage) return Err(stage.error());
  d->gtcrn_ = std::move(*stage);
  return d;
}

Result<std::vector<float>, std::string> StreamingDenoiser::process(const float* samples, size_t n, bool strict) {
  Timed total{total_ms_};
  // Counted before any stage can fail, so a chunk lost in the resampler still adds to the length
  // flush() expects.
  frames_in_ += n;
  input_levels_.push(samples, n);
  // The filter works in place and the caller's samples are const, so it runs on a copy whose
  // storage is reused between calls.
  scratch_.assign(samples, samples + n);
  {
    Timed t{high_pass_ms_};
    high_pass_.process(scratch_.data(), n);
  }
  std::vector<float> list;
  if (resampler_) {
    Timed t{resample_ms_};
    auto r = resampler_->push(scratch_);
    if (r) {
      list = std::move(*r);
    } else {
      if (strict) return Err(r.error());
      log::error(kTarget, "streaming resampler failed mid-capture; this chunk produced no output",
                 {{"err", r.error()}, {"native_rate_hz", input_rate_hz_}, {"input_samples", n}});
    }
  } else {
    list = scratch_;
  }
  // Normal while the resampler is still gathering input, and also the way out after a failure that
  // was logged above.
  if (list.empty()) return list;
  std::vector<float> result;
  if (gtcrn_) {
    Timed t{gtcrn_ms_};
    // The stage holds samples until a frame is full, so output lags input: at 16 kHz, 511 samples
    // give nothing and the 512th releases 256.
    auto g = gtcrn_->push(list.data(), list.size());
    if (g) {
      result = std::move(*g);
    } else {
      if (strict) return Err(g.error());
      log::warn(kTarget,
                "GTCRN streaming inference failed for this chunk; the recording carries un-denoised (but still "
                "high-pass-filtered and correctly-resampled) audio for it instead (accepted residual, F-86 S1a-2 "
                "orchestrator triage; revisit trigger = any real denoise failure record -- F-86 fix batch A, "
                "ARCH-6)",
                {{"err", g.error()}});
      // Everything the stage still held goes out dry, in order: nothing lost, nothing twice.
      result = gtcrn_->take_unemitted();
    }
  } else {
    result = std::move(list);
  }
  frames_out_ += result.size();
  output_levels_.push(result.data(), result.size());
  return result;
}

Result<std::vector<float>, std::string> StreamingDenoiser::flush(bool strict) {
  auto t0 = Clock::now();
  // Adds on each way out, strict errors included. Flush time goes into both sums, so `flush_ms_`
  // is a part of `total_ms_`.
  struct FlushTimer {
    StreamingDenoiser& d;
    Clock::time_point t0;
    ~FlushTimer() {
      double ms = ms_since(t0);
      d.total_ms_ += ms;
      d.flush_ms_ += ms;
    }
  } timer{*this, t0};

  std::vector<float> tail;
  if (resampler_) {
    Timed t{resample_ms_};
    auto r = resampler_->finish();
    if (r) {
      tail = std::move(*r);
    } else {
      // Set before the strict return, so report() shows the loss whichever policy applies.
      flush_lost_ = true;
      if (strict) return Err(r.error());
      log::warn(kTarget,
                "the end-of-stream resampler flush failed; captured tail audio may be missing (counted: "
                "trace.audio.denoise_flush_lost, docs/rules/architecture.md §2)",
                {{"err", r.error()}});
    }
  }
  if (gtcrn_) {
    Timed t{gtcrn_ms_};
    // The resampler's tail has to enter the stage before the stage is flushed, or the last samples
    // would come out of order.
    if (!tail.empty()) {
      auto g = gtcrn_->push(tail.data(), tail.size());
      if (g) {
        tail = std::move(*g);
      } else {
        if (strict) {
          // Marked as lost under strict alone: the other path hands the held audio on dry, so
          // nothing is missing yet.
          flush_lost_ = true;
          return Err(g.error());
        }
        log::warn(kTarget,
                  "GTCRN streaming inference failed on the resampler's tail; passing it through un-denoised "
                  "instead (accepted residual, F-86 S1a-2 orchestrator triage; revisit trigger = any real "
                  "denoise failure record -- F-86 fix batch A, ARCH-6)",
                  {{"err", g.error()}});
        tail = gtcrn_->take_unemitted();
      }
    }
    // Runs even with an empty tail, because the stage may hold samples from earlier process()
    // calls.
    auto last = gtcrn_->flush();
    if (last) {
      tail.insert(tail.end(), last->begin(), last->end());
    } else {
      flush_lost_ = true;
      if (strict) return Err(last.error());
      log::warn(kTarget,
                "GTCRN's own end-of-stream flush failed; the final ~16-32ms of this recording's audio may be "
                "missing (counted: trace.audio.denoise_flush_lost, docs/rules/architecture.md §2)",
                {{"err", last.error()}});
    }
  }
  uint64_t rate = std::max<uint32_t>(input_rate_hz_, 1);
  // Rounds up: 22,067 frames at 44,100 Hz make 8006.2, so 8007 are expected. The `max` above keeps
  // the divisor from being 0.
  uint64_t expected = (frames_in_ * 16000 + rate - 1) / rate;
  // Cuts the surplus that draining the stages can add; a shortfall is not padded. With 8000 frames
  // out, a tail of 20 and 8007 expected, 7 are kept. If process() already returned more than
  // expected, the tail becomes empty and the count stays as it was.
  if (frames_out_ + tail.size() > expected) {
    tail.resize(static_cast<size_t>(expected > frames_out_ ? expected - frames_out_ : 0));
    frames_out_ = std::max(frames_out_, expected);
  } else {
    frames_out_ += tail.size();
  }
  output_levels_.push(tail.data(), tail.size());
  return tail;
}

DenoiseReport StreamingDenoiser::report() const {
  // `elapsed_ms` is the cost of making this report, not of the denoising, which `timings` holds.
  auto t0 = Clock::now();
  double in_floor = noise_floor_dbfs(input_levels_.values());
  double out_floor = noise_floor_dbfs(output_levels_.values());
  DenoiseReport r;
  r.timings = std::pair{static_cast<float>(total_ms_), static_cast<float>(flush_ms_)};
  r.levels = std::pair{static_cast<float>(in_floor), static_cast<float>(out_floor)};
  r.input_rate_hz = input_rate_hz_;
  r.denoise_active = gtcrn_ != nullptr;
  r.flush_lost = flush_lost_;
  r.resampled = input_rate_hz_ != 16000;
  r.elapsed_ms = ms_since(t0);
  return r;
}

Status<std::string> StreamingDenoiser::restart() {
  // Made before anything is changed, so a failure leaves the chain as it was.
  auto resampler = StreamingResampler::make(input_rate_hz_);
  if (!resampler) return Err(resampler.error());
  high_pass_ = HighPass(kHighPassHz, input_rate_hz_);
  resampler_ = std::move(*resampler);
  if (gtcrn_) gtcrn_->reset();
  // flush() compares these two, so they must restart together and cover one interval.
  frames_in_ = frames_out_ = 0;
  return {};
}

Status<std::string> TrackedDenoiser::reset_at(uint64_t origin) {
  // An origin equal to `high_water` is allowed: with 1000 returned, 999 is refused and 1000
  // accepted.
  if (origin < high_water) return Err(std::string("the reset origin overlaps previously returned audio"));
  // Position and state change after the restart has succeeded, so an error leaves both untouched.
  // `high_water` is kept, and later resets are still held to it.
  if (auto st = chain.restart(); !st) return st;
  position = origin;
  interval = IntervalState::Open;
  return {};
}

}  // namespace dravo::capture
