#include "core/capture/track_worker.h"

#include <limits>
#include <utility>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/thread_cpu.h"
#include "core/capture/thread_priority.h"

namespace dravo::capture {

namespace {

constexpr std::string_view kTarget = "dravo_core::capture";
constexpr uint64_t kIdleMs = 250;
constexpr uint64_t kHeldUpMs = 30'000;
constexpr uint64_t kSamplesPerMs = 16;
// How long a source may hold back what it recorded before handing it over: a sound
// server that starts a stream late (observed up to 2 s) hands over the audio of that
// wait behind real time. Until a stream's first buffer (and a moved stream's first
// after the move) the fill of a stall stays this far behind the clock, so that audio
// takes its own place on the timeline instead of following a fill.
constexpr uint64_t kHoldMs = 2500;
// How long a stream's first audio is gathered before it is placed when its source says
// it held it back: such audio may come as a burst faster than real time, and the burst
// shows, buffer by buffer, how long before its arrival its first sample was recorded.
constexpr uint64_t kGatherMs = 100;
constexpr auto kPark = std::chrono::milliseconds(2);

// The losses with every silence fill from `from` on taken as a capture loss, touching
// spans of one kind merged.
std::vector<TrackLoss> lost_from(const std::vector<TrackLoss>& losses, uint64_t from) {
  std::vector<TrackLoss> kept;
  kept.reserve(losses.size());
  for (auto l : losses) {
    if (l.kind == TrackLossKind::Silent && l.start_sample >= from) l.kind = TrackLossKind::CaptureLoss;
    if (!kept.empty() && kept.back().kind == l.kind && kept.back().end_sample == l.start_sample)
      kept.back().end_sample = l.end_sample;
    else kept.push_back(l);
  }
  return kept;
}

}  // namespace

TrackWorker::TrackWorker(Sender<StampedChunk> consumer, std::optional<Sender<LevelTick>> level_tap,
                         TrackedDenoiser chain, uint16_t channels, RingConsumer ring,
                         std::shared_ptr<worker::CaptureOpen> open, uint32_t rate, uint64_t end_sample)
    : consumer_(std::move(consumer)),
      level_tap_(std::move(level_tap)),
      chain_(std::move(chain)),
      channels_(std::max<uint16_t>(channels, 1)),
      continues_track_(end_sample > 0),
      origin_(end_sample),
      last_real_end_(end_sample),
      ring_(std::move(ring)),
      open_(std::move(open)),
      rate_(rate),
      end_sample_(end_sample) {
  mono_.reserve(ring_.sample_capacity());
  scratch_.reserve(ring_.sample_capacity());
}

uint64_t TrackWorker::now_ms() const {
  auto now = Clock::now();
  if (now <= open_->started) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - open_->started).count();
  return static_cast<uint64_t>(ns) / 1'000'000;
}

uint64_t TrackWorker::to_16k(uint64_t native) const {
  uint64_t per_second = std::max<uint64_t>(static_cast<uint64_t>(rate_) * channels_, 1);
  unsigned __int128 scaled = static_cast<unsigned __int128>(native) * 16000;
  unsigned __int128 d = (scaled + per_second - 1) / per_second;
  return d > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(d);
}

uint64_t TrackWorker::position_at(uint64_t ms) const {
  return saturating_add(origin_, saturating_mul(ms, kSamplesPerMs));
}

void TrackWorker::drain(uint64_t now_ms, bool final) {
  if (failure_) return;
  if (reroutes_) {
    uint64_t n = reroutes_->load(std::memory_order_acquire);
    if (n != reroutes_seen_) {
      reroutes_seen_ = n;
      note_reroute();
    }
  }
  if (!consumer_closed_) {
    while (auto d = ring_.pop_chunk(scratch_)) {
      note_input();
      if (!placed_ || moved_) {
        gather(*d);
        continue;
      }
      handle_chunk(*d, now_ms);
      last_drain_ms_ = now_ms;
      if (consumer_closed_) break;
    }
    if (!gathered_.empty() && (final || !gathered_held_ || now_ms >= gathered_.front().first_ms + kGatherMs))
      place_gathered(now_ms);
  }
  if (!failure_ && !consumer_closed_ && gathered_.empty()) idle_check(now_ms, final);
}

void TrackWorker::note_input() {
  auto now = Clock::now();
  open_->last_input_ms.store(millis_between(open_->started, now), std::memory_order_relaxed);
  open_->mark_first_buffer(now);
  if (level_tap_) send_level_tick(*level_tap_, last_tick_, scratch_.data(), scratch_.size());
}

// Each buffer bounds when the first gathered buffer's first sample was recorded: no
// later than its own recorded end less the stream's audio from there to that end.
void TrackWorker::gather(const ChunkDescriptor& d) {
  const double per_ms = std::max<double>(static_cast<double>(rate_) * channels_, 1) / 1000.0;
  const double end_ms = std::chrono::duration<double, std::milli>(d.recorded_at - open_->started).count();
  if (gathered_.empty()) {
    gather_from_ = d.start;
    gathered_held_ = false;
  }
  // Held back: its last sample was recorded well before the buffer was taken.
  gathered_held_ |= d.captured_at - d.recorded_at > std::chrono::milliseconds(20);
  const double bound = end_ms - static_cast<double>(saturating_add(d.start, d.len) - gather_from_) / per_ms;
  gathered_bound_ms_ = gathered_.empty() ? bound : std::min(gathered_bound_ms_, bound);
  gathered_.push_back(Gathered{d, scratch_, millis_between(open_->started, d.captured_at)});
}

// The stream's first audio (or the first from the device it moved to) takes the place
// its own timing gives it: silence from the timeline's end up to where it was recorded.
// Before the first buffer that wait is silence (audio lost for a reopened track); after
// a move the time no audio covers was lost.
void TrackWorker::place_gathered(uint64_t now_ms) {
  auto kind = moved_ ? TrackLossKind::CaptureLoss : stall_kind(!placed_);
  placed_ = true;
  resume_pending_ = moved_ = false;
  const uint64_t from_ms = gathered_bound_ms_ > 0 ? static_cast<uint64_t>(gathered_bound_ms_) : 0;
  fill_until(position_at(from_ms), 1, now_ms, kind);
  auto chunks = std::move(gathered_);
  gathered_.clear();
  stamp_recorded_ = gathered_held_;
  for (auto& g : chunks) {
    scratch_.swap(g.samples);
    process_chunk(g.d, now_ms);
    last_drain_ms_ = now_ms;
    if (consumer_closed_ || failure_) break;
  }
  stamp_recorded_ = false;
}

void TrackWorker::handle_chunk(const ChunkDescriptor& d, uint64_t now_ms) {
  if (resume_pending_) {
    // After a stall, silence up to this buffer's capture instant.
    resume_pending_ = false;
    uint64_t captured_ms = millis_between(open_->started, d.captured_at);
    uint64_t dt = captured_ms > last_drain_ms_ ? captured_ms - last_drain_ms_ : 0;
    uint64_t own = to_16k(d.len);
    if (dt < kHeldUpMs && dt * kSamplesPerMs > own)
      fill_silence(dt * kSamplesPerMs - own, now_ms, TrackLossKind::Silent);
  }
  process_chunk(d, now_ms);
}

void TrackWorker::process_chunk(const ChunkDescriptor& d, uint64_t now_ms) {
  // Stamped with when the capture took the buffer, not with when this worker got to it:
  // a worker that runs late on a loaded machine hands a backlog over at once, and the
  // echo stage pairs the tracks by their stamps. Audio its source held back is stamped
  // with when it was recorded, as it is placed.
  stamp_ms_ = std::min(now_ms, millis_between(open_->started, stamp_recorded_ ? d.recorded_at : d.captured_at));
  uint64_t gap = d.start > expected_position_ ? d.start - expected_position_ : 0;
  expected_position_ = saturating_add(d.start, d.len);
  if (gap > 0) {
    uint64_t filled = to_16k(gap);
    log::error(kTarget,
               "the capture ring dropped device buffers for a meeting track; the missing range is synthesized "
               "silence and the original audio is not recoverable",
               {{"lost_native_samples", gap}, {"filled_16k_samples", filled}});
    fill_silence(filled, now_ms, TrackLossKind::CaptureLoss, true);
  }
  if (failure_) return;
  if (chain_.interval != IntervalState::Open) {
    record_failure("the transform interval is closed or invalid; reset before feeding audio");
    return;
  }
  chain_.interval = IntervalState::Invalid;
  const std::vector<float>* input = &scratch_;
  if (channels_ > 1) {
    downmix(scratch_, channels_, mono_);
    input = &mono_;
  }
  auto out = chain_.chain.process(*input, true);
  if (!out) {
    record_failure(out.error());
    return;
  }
  if (advance(std::move(*out), stamp_ms_, IntervalState::Open)) last_real_end_ = chain_.position;
}

void TrackWorker::note_reroute() {
  moved_ = mark_moved_ = true;
  // Stall fills made while the stream was moving stood for audio the move lost.
  losses_ = lost_from(losses_, last_real_end_);
}

TrackLossKind TrackWorker::stall_kind(bool before_first_buffer) const {
  return continues_track_ && before_first_buffer ? TrackLossKind::CaptureLoss : TrackLossKind::Silent;
}

bool TrackWorker::advance(std::vector<float> out, uint64_t at_ms, IntervalState next) {
  uint64_t n = out.size();
  if (std::numeric_limits<uint64_t>::max() - chain_.position < n) {
    record_failure("denoised sample position overflow");
    return false;
  }
  uint64_t old = chain_.position;
  chain_.interval = next;
  if (n == 0) return true;
  chain_.position = old + n;
  chain_.high_water = std::max(chain_.high_water, chain_.position);
  end_sample_ = chain_.position;
  denoised_samples_ += n;
  deliver(StampedChunk{std::move(out), old, at_ms, false});
  return true;
}

void TrackWorker::fill_until(uint64_t target, uint64_t at_least, uint64_t now_ms, TrackLossKind kind) {
  if (target < saturating_add(end_sample_, at_least)) return;
  auto p = drain_interval(now_ms);
  if (!p) return;
  if (target < saturating_add(*p, at_least) || target - *p >= kHeldUpMs * kSamplesPerMs) {
    // Flushed for nothing: the chain goes on from where its tail ended.
    end_sample_ = *p;
    if (auto st = chain_.reset_at(*p); !st) record_failure(st.error());
    return;
  }
  fill_silence(target - *p, now_ms, kind);
}

void TrackWorker::idle_check(uint64_t now_ms, bool final) {
  if (!placed_ || moved_) {
    // Awaiting a stream's first audio: the wait is filled only as far as the source
    // could not still be holding audio of it, and up to now once the stream is gone.
    const uint64_t due = final ? now_ms : saturating_sub(now_ms, kHoldMs);
    fill_until(position_at(due), final ? 1 : kIdleMs * kSamplesPerMs, now_ms,
               moved_ ? TrackLossKind::CaptureLoss : stall_kind(true));
    return;
  }
  uint64_t idle = now_ms > last_drain_ms_ ? now_ms - last_drain_ms_ : 0;
  if (idle < kIdleMs) return;
  if (idle < kHeldUpMs) {
    fill_silence(idle * kSamplesPerMs, now_ms, stall_kind(!open_->first_buffer()));
    last_drain_ms_ = now_ms;
    resume_pending_ = true;
    return;
  }
  // The worker itself was held up: continue the timeline without filling the lost time.
  if (auto p = drain_interval(now_ms)) {
    end_sample_ = *p;
    if (auto st = chain_.reset_at(*p); !st) record_failure(st.error());
  }
  last_drain_ms_ = now_ms;
}

void TrackWorker::fill_silence(uint64_t count, uint64_t now_ms, TrackLossKind kind, bool counted) {
  auto p = drain_interval(now_ms);
  if (!p) return;
  uint64_t end = saturating_add(*p, count);
  if (count > 0) {
    if (!losses_.empty() && losses_.back().kind == kind && losses_.back().end_sample == *p)
      losses_.back().end_sample = end;
    else losses_.push_back(TrackLoss{*p, end, kind});
    StampedChunk fill{std::vector<float>(static_cast<size_t>(count), 0.0f), *p, now_ms, true};
    fill.counted = counted;
    deliver(std::move(fill));
  }
  end_sample_ = end;
  if (auto st = chain_.reset_at(end); !st) record_failure(st.error());
}

std::optional<uint64_t> TrackWorker::drain_interval(uint64_t now_ms) {
  switch (chain_.interval) {
    case IntervalState::Drained: return chain_.position;
    case IntervalState::Invalid:
      record_failure("the transform interval is invalid; reset before draining");
      return std::nullopt;
    case IntervalState::Open: break;
  }
  chain_.interval = IntervalState::Invalid;
  auto tail = chain_.chain.flush(true);
  if (!tail) {
    record_failure(tail.error());
    return std::nullopt;
  }
  // The tail is the end of the last device buffer's audio.
  if (!advance(std::move(*tail), std::min(now_ms, stamp_ms_), IntervalState::Drained)) return std::nullopt;
  return chain_.position;
}

void TrackWorker::record_failure(std::string text) {
  log::error(kTarget,
             "a meeting track's transform interval failed and is invalid; the track ends and the session decides "
             "how it continues",
             {{"detail", text}, {"resume_at", end_sample_}});
  if (!failure_) failure_ = std::move(text);
}

void TrackWorker::deliver(StampedChunk chunk) {
  uint64_t at = chunk.start_sample;
  chunk.moved = std::exchange(mark_moved_, false);
  if (consumer_.send(std::move(chunk)) == SendResult::Sent || consumer_closed_) return;
  consumer_closed_ = true;
  log::warn(kTarget,
            "a meeting track's consumer channel closed; the track is stopping and whatever it still holds is "
            "reported rather than delivered",
            {{"at_sample", at}});
}

TrackReport TrackWorker::report(std::optional<uint64_t> thread_cpu_ms) const {
  TrackReport r;
  r.thread_cpu_ms = thread_cpu_ms;
  r.losses =
      device_gone_ && device_gone_->load(std::memory_order_acquire) ? lost_from(losses_, last_real_end_) : losses_;
  if (failure_) r.end = TrackEnd{TrackEnd::Kind::Failed, *failure_};
  else if (consumer_closed_) r.end = TrackEnd{TrackEnd::Kind::ConsumerClosed, {}};
  r.end_sample = end_sample_;
  r.ring_overruns = ring_.signals()->overruns->load(std::memory_order_relaxed);
  r.high_pass_ms = chain_.chain.high_pass_ms();
  r.resample_ms = chain_.chain.resample_ms();
  r.gtcrn_ms = chain_.chain.gtcrn_ms();
  r.denoised_samples = denoised_samples_;
  return r;
}

TrackReport run_track(TrackWorker& w, const std::atomic<bool>& stop, WakeToken& wake) {
  raise_current_thread("dravo-track-worker");
  auto mark = thread_cpu_now();
  for (;;) {
    w.drain(w.now_ms());
    if (stop.load(std::memory_order_acquire)) {
      w.drain(w.now_ms(), true);
      break;
    }
    if (w.stopping_early()) break;
    auto& signals = *w.ring().signals();
    signals.wake_requested.store(true, std::memory_order_release);
    if (!w.ring().has_chunk()) wake.park_for(kPark);
    signals.wake_requested.store(false, std::memory_order_release);
  }
  if (!w.failure()) w.drain_interval(w.now_ms());
  return w.report(thread_cpu_ms_since(mark));
}

}  // namespace dravo::capture
