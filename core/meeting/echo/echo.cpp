#include "core/meeting/echo/echo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/base/log.h"

namespace dravo::meeting {
namespace {

using capture::DtlnAec;
using capture::StampedChunk;
constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr size_t kBlock = DtlnAec::kBlock;
constexpr uint64_t kLateLimit = 2'400;
constexpr size_t kLateEntries = 8'567;
constexpr uint64_t kQuietSamples = 8'000;
constexpr int64_t kRemovalHoldoff = 32'000;
constexpr int64_t kMeasureEvery = 8'000;
// A measurement's result comes into force once the microphone is this far past its
// window: the earliest point the next measurement can be due, so each measurement still
// reads the windows with every earlier result in force.
constexpr int64_t kLagInForceAfter = kMeasureEvery;
// While the shift has yet to follow a new path, 100 ms: time enough for the measuring
// thread (a few ms) in real time, and the old shift is gone 0.4 s sooner.
constexpr int64_t kLagInForceAfterMove = 1'600;
constexpr int64_t kReadAhead = 3'200;
// The longest the far side's first stretch is held for its path to be measured: a path
// found locks in 1-2 s of the far side's speech; one that no measurement finds (nothing
// leaks, as with headphones) delays the microphone this once.
constexpr uint64_t kFirstHoldLimit = 64'000;
constexpr uint64_t kHistBounds[12] = {51'000,    101'000,   201'000,   301'000,   501'000,   751'000,
                                      1'001'000, 1'501'000, 2'001'000, 3'001'000, 5'001'000, 8'001'000};
constexpr uint32_t kHistValues[12] = {50, 100, 200, 300, 500, 750, 1000, 1500, 2000, 3000, 5000, 8000};

double energy(std::span<const float> s) {
  double e = 0;
  for (float x : s) e += static_cast<double>(x) * x;
  return e;
}

}  // namespace

// ---- reference sender ----------------------------------------------------------------

ReferenceSender::~ReferenceSender() { shared_->sender_gone = true; }

void ReferenceSender::send(const StampedChunk& chunk) {
  if (shared_->stage_gone) return;
  std::lock_guard lock(shared_->mu);
  if (shared_->queue.size() >= kReferenceQueue) {
    ++shared_->dropped;
    return;
  }
  shared_->queue.push_back(
      {chunk.samples, chunk.start_sample, chunk.at_ms, time_base_, chunk.synthesized, chunk.moved, chunk.counted});
}

void ReferenceSender::source_lost() { shared_->source_gone = true; }

// ---- removal windows and late blocks -------------------------------------------------

void RemovalWindows::add(uint64_t samples, double mic_energy, double out_energy) {
  samples_ += samples;
  mic_ += mic_energy;
  out_ += out_energy;
  if (samples_ < 1'600) return;
  if (mic_ > 0) {
    if (buckets_.empty()) buckets_.assign(1'200, 0);
    const double d = out_ == 0 ? INFINITY : 10.0 * std::log10(mic_ / out_) + 20.0;
    const double b = std::floor(d / 0.1);
    const size_t bucket = b <= 0 ? 0 : b >= 1'199 ? 1'199 : static_cast<size_t>(b);
    ++buckets_[bucket];
    ++counted_;
  }
  samples_ = 0;
  mic_ = out_ = 0;
}

std::optional<float> RemovalWindows::median_db() const {
  if (counted_ == 0) return std::nullopt;
  const uint64_t want = counted_ - counted_ / 2;
  uint64_t total = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    total += buckets_[i];
    if (total >= want) return static_cast<float>((static_cast<double>(i) + 0.5) * 0.1 - 20.0);
  }
  return std::nullopt;
}

uint64_t LateBlocks::add(int64_t start, int64_t end) {
  uint64_t pushed_out = 0;
  if (entries_.size() >= kLateEntries) {
    pushed_out = entries_.front().arrived ? 1 : 0;
    entries_.pop_front();
  }
  auto at =
      std::upper_bound(entries_.begin(), entries_.end(), start, [](int64_t s, const Entry& e) { return s < e.start; });
  entries_.insert(at, Entry{start, end, false});
  return pushed_out;
}

uint64_t LateBlocks::arrived(int64_t start, int64_t end, bool synthesized, int64_t reference_end) {
  if (!synthesized)
    for (auto& e : entries_)
      if (e.start < end && start < e.end) e.arrived = true;
  uint64_t n = 0;
  while (!entries_.empty() && entries_.front().end <= reference_end) {
    n += entries_.front().arrived ? 1 : 0;
    entries_.pop_front();
  }
  return n;
}

uint64_t LateBlocks::clear() {
  const uint64_t n = marked();
  entries_.clear();
  return n;
}

uint64_t LateBlocks::marked() const {
  return static_cast<uint64_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.arrived; }));
}

// ---- the stage -----------------------------------------------------------------------

struct MicEchoStage::Run {
  std::vector<float> input;  // microphone samples waiting for a block
  std::vector<float> delay;  // raw blocks the canceller's output has not reached yet
  struct Tag {
    double energy;
    bool measurable, bypassed;
  };
  std::deque<Tag> tags;
  std::vector<float> output;
  struct Transition {
    uint64_t at;
    bool processed;
  };
  std::deque<Transition> transitions;
  uint64_t next_block = 0;
  uint64_t accepted_end = 0;
  uint64_t output_pos = 0;
  uint64_t blocks = 0;
  std::optional<bool> previous_bypassed;
};

MicEchoStage::~MicEchoStage() = default;

MicEchoStage::Opened MicEchoStage::open(CancellerLoader loader) {
  std::unique_ptr<MicEchoStage> stage(new MicEchoStage());
  stage->shared_ = std::make_shared<ReferenceShared>();
  const auto began = std::chrono::steady_clock::now();
  auto loaded = loader();
  if (loaded) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    log::info(kTarget, "the echo canceller loaded", {{"load_ms", static_cast<uint64_t>(ms.count())}});
    stage->canceller_ = std::move(*loaded);
    stage->estimator_ = std::make_unique<echo::LagWorker>();
  } else {
    log::error(kTarget, "the echo canceller could not load; the microphone passes through",
               {{"error", loaded.error()}});
    stage->bypass_ = EchoBypass::ModelUnavailable;
  }
  stage->history_.reserve(2 * echo::kRefWindow + 4096);
  auto sender = std::make_unique<ReferenceSender>(stage->shared_);
  return {std::move(stage), std::move(sender)};
}

void MicEchoStage::reset_history(uint64_t start) {
  history_.clear();
  history_start_ = static_cast<int64_t>(start);
  next_measure_ = history_start_ + static_cast<int64_t>(echo::kMicWindow);
}

void MicEchoStage::drop_anchoring() {
  anchored_ = false;
  moved_at_.reset();
  tracker_.unlock();
}

// The reference index recorded at the host time of the microphone's latest end, less
// that end: what maps a microphone index to the reference. Both anchors must be known.
int64_t MicEchoStage::offset_by_stamps() const {
  const auto [ref_end, ref_ms] = *ref_anchor_;
  const auto [mic_end, mic_ms] = *mic_anchor_;
  return ref_end + (static_cast<int64_t>(mic_ms) - static_cast<int64_t>(ref_ms)) * 16 - mic_end;
}

void MicEchoStage::try_anchor() {
  if (anchored_ || !reference_seen_ || !ref_anchor_ || !mic_anchor_) return;
  offset_ = offset_by_stamps();
  anchored_ = true;
  reset_history(static_cast<uint64_t>(mic_anchor_->first));
}

// A filled gap in the system track may stand for audio that came late rather than for
// audio lost: the track then continues its real audio after the fill, ahead of where
// its time places it, and the reference no longer lines up with the microphone by the
// first anchoring. The lag search cannot find a reference that runs ahead by more than a
// fifth of a second, so the stage anchors the tracks again by their stamps, from the
// first block of a later drain than the burst that followed the fill (a burst's blocks
// share one stamp, which only its last one matches). A shift under the tracker's own
// jump limit is left to the lag measurements. The microphone's anchor must be as fresh:
// both tracks come from one sound server, so a stall there stalls the microphone too and
// its audio comes as late, and its track thread may be behind; compared with an anchor
// from before the microphone's own burst, the tracks seemed to move by the stall, and
// anchored again by it they lay that far apart once the microphone caught up (on a
// loaded machine: 500-800 ms, beyond the lag search, nothing removed for the rest of the
// meeting). So the microphone too must reach a later drain than its first chunk stamped
// at or after the reference's check.
void MicEchoStage::check_anchoring_after_fill(uint64_t stamp) {
  if (check_stamp_) return;
  if (!refill_stamp_) {
    refill_stamp_ = stamp;
    return;
  }
  if (stamp <= *refill_stamp_) return;
  check_stamp_ = stamp;
}

void MicEchoStage::clear_refill() {
  refill_pending_ = false;
  refill_stamp_.reset();
  check_stamp_.reset();
  mic_check_stamp_.reset();
}

void MicEchoStage::check_microphone_after_fill(uint64_t stamp) {
  if (!check_stamp_ || stamp < *check_stamp_) return;
  if (!mic_check_stamp_) {
    mic_check_stamp_ = stamp;
    return;
  }
  if (stamp <= *mic_check_stamp_) return;
  clear_refill();
  if (!anchored_ || !ref_anchor_ || !mic_anchor_) return;
  const int64_t offset = offset_by_stamps();
  if (std::llabs(offset - offset_) <= echo::kJumpLimit) return;
  log::info(kTarget, "the system track's time moved after a filled gap; the echo stage anchors the tracks again",
            {{"shift_ms", (offset - offset_) / 16}});
  apply_measured_lag();
  drop_anchoring();
  try_anchor();
}

// The system track now records another output, whose sound reaches the microphone by
// another path: from the first measurement whose windows lie after the move, the lags
// measured on the old path no longer count. The tracker forgets them, follows the first
// confident measurement on the new path (in force 100 ms after its window) and locks
// anew on two that agree, instead of keeping the old shift until new lags outnumber the
// old in its window (two seconds of the far side's speech with the old shift, 10-20 dB
// of it left in the microphone). The stamps the tracks are anchored by stay, as a move
// does not change them.
void MicEchoStage::forget_path() {
  log::info(kTarget, "the system track moved to another output; the echo stage measures the lag anew",
            {{"lag_in_force_ms", tracker_.lag_in_force() / 16}});
  tracker_.follow_new_path();
  following_ = true;
}

void MicEchoStage::take_reference() {
  if (bypass_) return;
  // Swapped with the shared queue, so neither side allocates a queue per chunk.
  std::deque<ReferenceBlock>& blocks = arrived_;
  {
    std::lock_guard lock(shared_->mu);
    blocks.swap(shared_->queue);
  }
  for (auto& b : blocks) {
    if (seen_time_base_ != b.time_base) {
      const bool had = seen_time_base_.has_value();
      seen_time_base_ = b.time_base;
      ref_anchor_.reset();
      clear_refill();
      underruns_ += late_.clear();
      if (had) {
        apply_measured_lag();
        drop_anchoring();
      }
    }
    if (b.moved) moved_at_ = static_cast<int64_t>(b.start);
    const auto start = static_cast<int64_t>(b.start);
    const auto end = start + static_cast<int64_t>(b.samples.size());
    ring_.push(start, b.samples);
    if (ring_.started()) underruns_ += late_.arrived(start, end, b.synthesized, ring_.end());
    if (b.synthesized) {
      // A fill as long as the buffers the capture dropped leaves the audio after it in its
      // place; only a fill the clock measured (a stall) may be followed by audio that came
      // late. The stamps right after a drop are the worst to check by: the capture is still
      // catching up with what it holds, and they lag its audio by up to the ring's half
      // second (a 240 ms drop on a loaded machine anchored the tracks 430 ms apart, beyond
      // the lag search, and the far side passed for the rest of the meeting).
      if (anchored_ && !b.counted) {
        clear_refill();
        refill_pending_ = true;
      }
    } else {
      reference_seen_ = true;
      ref_anchor_ = {end, b.at_ms + b.time_base};
      if (refill_pending_) check_anchoring_after_fill(b.at_ms + b.time_base);
    }
  }
  blocks.clear();
  if (shared_->sender_gone) channel_closed_ = true;
  if (reference_seen_ && shared_->source_gone) {
    // The chunks this flush releases go back with the next output the track asks for.
    flush_into(held_out_);
    bypass_ = EchoBypass::ReferenceLost;
    estimator_.reset();
    shared_->stage_gone = true;
    return;
  }
  if (!reference_seen_ && (shared_->source_gone || channel_closed_)) {
    bypass_ = EchoBypass::NoReference;
    estimator_.reset();
    shared_->stage_gone = true;
    return;
  }
  try_anchor();
}

void MicEchoStage::measure_if_due() {
  if (!canceller_ || !estimator_ || !anchored_ || !ring_.started()) return;
  const int64_t hist_end = history_start_ + static_cast<int64_t>(history_.size());
  const int64_t m = std::min(ring_.end() + tracker_.lag_in_force() - offset_ - kReadAhead, hist_end);
  const int64_t e = m - static_cast<int64_t>(echo::kMicWindow);
  // The history is the latest 32,000 samples; older ones held are not part of it.
  const int64_t first = std::max(history_start_, hist_end - static_cast<int64_t>(echo::kRefWindow));
  if (e < first || m < next_measure_) return;
  std::vector<float>& ref = measure_ref_;
  ref.resize(echo::kRefWindow);
  ring_.read(offset_ + e - tracker_.lag_in_force() - 12'800, ref);
  const std::span<const float> mic(history_.data() + (e - history_start_), echo::kMicWindow);
  apply_measured_lag();  // never pending here (see kLagInForceAfter); no result is dropped
  // The first window wholly after a move of the system track is the new path's.
  if (moved_at_ && offset_ + e >= *moved_at_) {
    moved_at_.reset();
    forget_path();
  }
  estimator_->start(mic, ref);
  measuring_ = MeasuredLag{m, tracker_.lag_in_force()};
  next_measure_ = m + kMeasureEvery;
}

void MicEchoStage::apply_measured_lag() {
  if (!measuring_) return;
  const MeasuredLag started = *measuring_;
  measuring_.reset();
  if (!estimator_) return;
  const uint64_t jumps = tracker_.jumps();
  const int64_t lag_before = tracker_.lag_in_force();
  auto measured = estimator_->wait();
  if (measured) measured->lag += started.lag_in_force;
  tracker_.offer(measured);
  if (tracker_.jumps() != jumps && run_) removal_from_ = std::max(removal_from_, started.window_end + kRemovalHoldoff);
  // The first shift onto a new path also starts the canceller afresh: its state had
  // adapted to the old path, and it left 10 dB more of the far side for a second or two.
  // A new path whose delay is within the jump limit of the old one is the same echo to
  // the canceller: starting it afresh there only let the far side through while it
  // converged again (a second or two of 15-18 dB less removed after a switch).
  if (following_ && tracker_.jumps() != jumps && canceller_ &&
      std::llabs(tracker_.lag_in_force() - lag_before) > echo::kJumpLimit)
    canceller_->reset();
  if (following_ && (tracker_.jumps() != jumps || tracker_.locked())) following_ = false;
}

void MicEchoStage::accept(StampedChunk chunk, std::vector<StampedChunk>& out) {
  if (!held_out_.empty()) {
    for (auto& c : held_out_) out.push_back(std::move(c));
    held_out_.clear();
  }
  if (finished_) return out.push_back(std::move(chunk));
  take_reference();
  for (auto& c : held_out_) out.push_back(std::move(c));
  held_out_.clear();
  if (bypass_) return out.push_back(std::move(chunk));
  const uint64_t s = chunk.start_sample, n = chunk.samples.size();
  if (chunk.synthesized || !chunk_seen_ || s != next_start_) {
    flush_into(out);
    chunk_seen_ = true;
    next_start_ = s + n;
    if (chunk.synthesized) return out.push_back(std::move(chunk));
  } else {
    next_start_ = s + n;
  }
  mic_anchor_ = {static_cast<int64_t>(s + n), chunk.at_ms + mic_time_base_};
  if (check_stamp_) check_microphone_after_fill(chunk.at_ms + mic_time_base_);
  if (!reference_seen_) return out.push_back(std::move(chunk));
  try_anchor();
  if (anchored_ && ring_.started()) {
    const int64_t lead = ring_.end() - offset_ - static_cast<int64_t>(s + n);
    if (lead > 0) max_lead_ = std::max(max_lead_, static_cast<uint64_t>(lead));
  }
  if (!run_) {
    if (runs_ > 0) ++resets_;
    ++runs_;
    removal_from_ = static_cast<int64_t>(s) + kRemovalHoldoff;
    reset_history(s);
    run_ = std::make_unique<Run>();
    run_->output.reserve(512);
    run_->next_block = run_->accepted_end = run_->output_pos = s;
  }
  run_->input.insert(run_->input.end(), chunk.samples.begin(), chunk.samples.end());
  run_->accepted_end = s + n;
  if (static_cast<int64_t>(s) != history_start_ + static_cast<int64_t>(history_.size())) reset_history(s);
  history_.insert(history_.end(), chunk.samples.begin(), chunk.samples.end());
  // Compacted only once twice its length is held, so a chunk costs no copy of it.
  if (history_.size() > 2 * echo::kRefWindow) {
    const size_t drop = history_.size() - echo::kRefWindow;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += static_cast<int64_t>(drop);
  }
  pending_.push_back(std::move(chunk));
  if (measuring_ &&
      (holding_from_ ||
       static_cast<int64_t>(s + n) >= measuring_->window_end + (following_ ? kLagInForceAfterMove : kLagInForceAfter)))
    apply_measured_lag();
  measure_if_due();

  while (run_ && run_->input.size() >= kBlock) {
    const int64_t p = static_cast<int64_t>(run_->next_block);
    const uint64_t end = run_->next_block + kBlock;
    const uint64_t lateness = run_->accepted_end > end ? run_->accepted_end - end : 0;
    const int64_t ref_from = offset_ + p - tracker_.lag_in_force();
    const bool missing = !ring_.started() || !anchored_ || ring_.end() < ref_from + static_cast<int64_t>(kBlock);
    if (!missing && hold_first_stretch(ref_from)) break;
    if (missing) {
      if (lateness < kLateLimit && !channel_closed_) break;
      if (lateness >= kLateLimit && !channel_closed_ && anchored_)
        underruns_ += late_.add(ref_from, ref_from + static_cast<int64_t>(kBlock));
    }
    process_block();
  }
  release(out);
}

// Until the far side's path is first known, the canceller would pair its first stretch
// with the reference at the stamps' moment, and the shift the lock then sets moves that
// reference under a canceller already adapted to it: a second of the far side's first
// turn came through only 1-18 dB down, where later turns' are 20-35 dB down, and was
// written as the user's. So from the first block whose reference sounds, the microphone
// is held (its lag still measured from the history) until the tracker locks, and the
// held stretch is then run with the locked shift (`replay_held_stretch`); a lock that
// the lags it came from do not confirm runs the stretch as it came, with that shift. At
// most `kFirstHoldLimit` samples are held, once.
bool MicEchoStage::hold_first_stretch(int64_t ref_from) {
  if (first_hold_over_ || !canceller_ || !estimator_) return false;
  const int64_t p = static_cast<int64_t>(run_->next_block);
  if (tracker_.locked()) {
    if (holding_from_) {
      if (lock_confirmed()) {
        replay_held_stretch();
      } else {
        log::info(kTarget, "the echo stage's first lock is not confirmed; its first stretch runs as it came",
                  {{"held_ms", (static_cast<int64_t>(run_->accepted_end) - *holding_from_) / 16},
                   {"lag_in_force_ms", tracker_.lag_in_force() / 16}});
      }
    }
    first_hold_over_ = true;
    holding_from_.reset();
    return false;
  }
  if (!holding_from_) {
    std::array<float, kBlock> ref{};
    ring_.read(ref_from, ref);
    if (energy(ref) < 0.000128) return false;
    holding_from_ = p;
  }
  if (run_->accepted_end - static_cast<uint64_t>(*holding_from_) < kFirstHoldLimit) return true;
  log::info(kTarget, "the echo stage found no path for the far side; its first stretch runs unmeasured",
            {{"held_ms", static_cast<int64_t>(kFirstHoldLimit / 16)}});
  first_hold_over_ = true;
  holding_from_.reset();
  return false;
}

// The lock the held stretch may be run again with: two of the lags it was taken from
// agree with its median (the tracker also locks on three that all disagree).
bool MicEchoStage::lock_confirmed() const {
  std::vector<int64_t> lags = tracker_.window();
  if (lags.size() < 2) return false;
  std::sort(lags.begin(), lags.end());
  const int64_t median = lags[lags.size() / 2];
  return std::count_if(lags.begin(), lags.end(), [median](int64_t l) { return std::llabs(l - median) <= 160; }) >= 2;
}

// The held blocks whose reference the ring holds, through the canceller with the locked
// shift twice: on from the state the run had, as they would have run had they not been
// held; and from a fresh state, after the 768 samples before the stretch (so its windows
// and overlap hold what precedes the first block). A canceller that has run through the
// user's turns or room tone with nothing to cancel removes little of the far side's
// first words: over the held stretch 3-12 dB after the user's turns (and as little as
// 9 dB after room tone alone), where a fresh one removed 30-39 dB. The run's blocks take
// the fresh pass's output unless it removed less over the stretch than the first pass
// did; the canceller goes on from the fresh pass's state either way.
void MicEchoStage::replay_held_stretch() {
  Run& r = *run_;
  const int64_t from = static_cast<int64_t>(r.next_block);
  const int64_t shift = offset_ - tracker_.lag_in_force();
  size_t blocks = 0;
  while ((blocks + 1) * kBlock <= r.input.size() &&
         ring_.end() >= shift + from + static_cast<int64_t>((blocks + 1) * kBlock))
    ++blocks;
  const size_t owed = 3;  // outputs that belong to the blocks before the stretch
  if (blocks <= owed) return;
  std::array<float, kBlock> mic{}, ref{};
  auto run = [&](int64_t q, std::span<float, kBlock> out) {
    ring_.read(shift + q, ref);
    const auto began = std::chrono::steady_clock::now();
    canceller_->process_block(mic, ref, out);
    const auto ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count());
    compute_ns_ += ns;
    return ns;
  };
  std::vector<uint64_t> block_ns(blocks);
  auto pass = [&](std::vector<float>& out) {
    out.resize(blocks * kBlock);
    for (size_t b = 0; b < blocks; ++b) {
      std::copy_n(r.input.begin() + static_cast<std::ptrdiff_t>(b * kBlock), kBlock, mic.begin());
      block_ns[b] =
          run(from + static_cast<int64_t>(b * kBlock), std::span<float, kBlock>(out.data() + b * kBlock, kBlock));
    }
  };
  std::vector<float> as_it_was, fresh;
  pass(as_it_was);
  canceller_->reset();
  std::array<float, kBlock> scratch{};
  const int64_t hist_end = history_start_ + static_cast<int64_t>(history_.size());
  for (int64_t q = from - 6 * static_cast<int64_t>(kBlock); q < from; q += kBlock) {
    if (q >= history_start_ && q + static_cast<int64_t>(kBlock) <= hist_end)
      std::copy_n(history_.begin() + (q - history_start_), kBlock, mic.begin());
    else mic.fill(0.0f);
    run(q, scratch);
  }
  pass(fresh);
  // Measured over the stretch's own samples: the outputs after the owed ones.
  const double in = energy(std::span<const float>(r.input.data(), (blocks - owed) * kBlock));
  const double left_as_it_was = energy(std::span<const float>(as_it_was).subspan(owed * kBlock));
  const double left_fresh = energy(std::span<const float>(fresh).subspan(owed * kBlock));
  const bool keep_fresh = left_fresh <= left_as_it_was;
  // The kept output crosses over from the run's own in its first block (that of the
  // blocks before the stretch), or to the fresh pass, whose state the canceller goes on
  // from, in its last.
  const size_t cross = keep_fresh ? 0 : (blocks - 1) * kBlock;
  for (size_t i = 0; i < kBlock; ++i) {
    const float w = static_cast<float>(i + 1) / kBlock;
    fresh[cross + i] = (1 - w) * as_it_was[cross + i] + w * fresh[cross + i];
  }
  if (!keep_fresh) std::copy_n(as_it_was.begin(), cross, fresh.begin());
  auto db = [in](double left) { return 10.0 * std::log10(std::max(in, 1e-12) / std::max(left, 1e-12)); };
  log::info(kTarget, "the echo stage found the far side's path and ran its first stretch again",
            {{"held_ms", (static_cast<int64_t>(r.accepted_end) - from) / 16},
             {"lag_in_force_ms", tracker_.lag_in_force() / 16},
             {"as_it_was_db", db(left_as_it_was)},
             {"fresh_db", db(left_fresh)},
             {"kept", keep_fresh ? "fresh" : "as_it_was"}});
  for (size_t b = 0; b < blocks; ++b) {
    Replayed block;
    std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(b * kBlock), kBlock, block.out.begin());
    block.ns = block_ns[b];
    replayed_.push_back(block);
  }
}

void MicEchoStage::process_block() {
  if (!canceller_ || !run_) return;
  Run& r = *run_;
  std::array<float, kBlock> mic{}, ref{}, cancelled{};
  const size_t real = std::min(kBlock, r.input.size());
  std::copy_n(r.input.begin(), real, mic.begin());
  r.input.erase(r.input.begin(), r.input.begin() + static_cast<std::ptrdiff_t>(real));
  const int64_t p = static_cast<int64_t>(r.next_block);
  bool stale = false;
  if (anchored_) {
    const int64_t from = offset_ + p - tracker_.lag_in_force();
    ring_.read(from, ref);
    stale = from < ring_.evicted_below();
  } else if (real > 0) {
    ++unpaired_;
  }
  uint64_t ns = 0;
  if (!replayed_.empty()) {
    // Run already, when the held stretch was (its time counted then).
    cancelled = replayed_.front().out;
    ns = replayed_.front().ns;
    replayed_.pop_front();
  } else {
    const auto began = std::chrono::steady_clock::now();
    canceller_->process_block(mic, ref, cancelled);
    ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count());
    compute_ns_ += ns;
  }
  ++blocks_;
  size_t bucket = 0;
  while (bucket < 12 && ns >= kHistBounds[bucket]) ++bucket;
  ++block_hist_[bucket];
  samples_processed_ += real;

  const double mic_energy = energy(std::span<const float>(mic.data(), real));
  const bool active = energy(ref) >= 0.000128;
  bool bypassed = false;
  if (stale) {
    bypassed = true;
    stale_ += real;
  } else {
    quiet_ = active ? 0 : quiet_ + kBlock;
    if (quiet_ >= kQuietSamples) {
      bypassed = true;
      dry_ += real;
    }
  }
  const bool measurable = real > 0 && active && tracker_.confident() && p >= removal_from_;
  r.tags.push_back({mic_energy, measurable, bypassed});
  r.delay.insert(r.delay.end(), mic.begin(), mic.end());
  r.next_block += kBlock;

  if (r.blocks >= 3) {
    const auto tag = r.tags.front();
    r.tags.pop_front();
    if (tag.measurable) removal_.add(kBlock, tag.energy, energy(cancelled));
    r.transitions.push_back({r.output_pos + r.output.size(), !tag.bypassed});
    const bool before = r.previous_bypassed.value_or(tag.bypassed);
    for (size_t i = 0; i < kBlock; ++i) {
      const float w = static_cast<float>(i + 1) / kBlock, x = r.delay[i], y = cancelled[i];
      float v;
      if (before && tag.bypassed) v = x;
      else if (before) v = (1 - w) * x + w * y;
      else if (tag.bypassed) v = w * x + (1 - w) * y;
      else v = y;
      r.output.push_back(v);
    }
    r.delay.erase(r.delay.begin(), r.delay.begin() + kBlock);
    r.previous_bypassed = tag.bypassed;
  }
  ++r.blocks;
}

void MicEchoStage::release(std::vector<StampedChunk>& out) {
  if (!run_) return;
  Run& r = *run_;
  while (!pending_.empty()) {
    StampedChunk& c = pending_.front();
    const uint64_t n = c.samples.size();
    if (r.output_pos != c.start_sample || r.output.size() < n) break;
    const uint64_t end = c.start_sample + n;
    bool touched = false;
    for (const auto& t : r.transitions)
      if (t.at < end && t.at + kBlock > c.start_sample && t.processed) touched = true;
    while (!r.transitions.empty() && r.transitions.front().at + kBlock <= end) r.transitions.pop_front();
    if (touched) processed_starts_.insert(c.start_sample);
    std::copy_n(r.output.begin(), n, c.samples.begin());
    r.output.erase(r.output.begin(), r.output.begin() + static_cast<std::ptrdiff_t>(n));
    r.output_pos += n;
    out.push_back(std::move(c));
    pending_.pop_front();
  }
}

void MicEchoStage::flush_into(std::vector<StampedChunk>& out) {
  apply_measured_lag();
  if (!run_) return;
  Run& r = *run_;
  if (canceller_) {
    while (!r.input.empty()) process_block();
    while (r.output_pos + r.output.size() < r.accepted_end) process_block();
    if (r.output_pos + r.output.size() > r.accepted_end)
      r.output.resize(static_cast<size_t>(r.accepted_end - r.output_pos));
  }
  release(out);
  for (auto& c : pending_) out.push_back(std::move(c));
  pending_.clear();
  run_.reset();
  holding_from_.reset();
  replayed_.clear();
  // A fresh canceller state for the next run: zeroed in place, as loading the models
  // again would cost the microphone's thread a third of a second at every gap.
  if (canceller_) canceller_->reset();
}

std::vector<StampedChunk> MicEchoStage::set_time_base(uint64_t mono_ms) {
  std::vector<StampedChunk> out;
  flush_into(out);
  mic_time_base_ = mono_ms;
  return out;
}

std::vector<StampedChunk> MicEchoStage::take(StampedChunk block) {
  std::vector<StampedChunk> out;
  accept(std::move(block), out);
  return out;
}

std::vector<StampedChunk> MicEchoStage::flush() {
  std::vector<StampedChunk> out;
  take_reference();
  for (auto& c : held_out_) out.push_back(std::move(c));
  held_out_.clear();
  flush_into(out);
  return out;
}

EchoStageTrace MicEchoStage::summary(std::optional<uint64_t> thread_cpu_ms) {
  apply_measured_lag();
  finished_ = true;
  EchoStageTrace t;
  t.bypass = bypass_;
  if (!bypass_ && !reference_seen_) t.bypass = EchoBypass::NoReference;
  t.processed_ms = samples_processed_ / 16;
  t.compute_ms = compute_ns_ / 1'000'000;
  t.thread_cpu_ms = thread_cpu_ms;
  t.blocks = blocks_;
  if (blocks_ > 0) {
    const uint64_t threshold = (19 * blocks_ + 19) / 20;
    uint64_t total = 0;
    t.block_p95_us = 4'294'967'295u;
    for (size_t i = 0; i < 12; ++i) {
      total += block_hist_[i];
      if (total >= threshold) {
        t.block_p95_us = kHistValues[i];
        break;
      }
    }
  }
  if (const auto& est = tracker_.estimates_ms(); !est.empty()) {
    auto sorted = est;
    std::sort(sorted.begin(), sorted.end());
    t.lag = EchoLag{sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size()};
  }
  t.index_jumps = tracker_.jumps();
  t.resets = resets_;
  t.reference_underruns = underruns_ + late_.marked();
  t.reference_drops = shared_->dropped;
  t.unpaired_blocks = unpaired_;
  t.model_failed_blocks = canceller_ ? canceller_->failures() : 0;
  t.echo_removed_db = removal_.median_db();
  t.dry_ms = dry_ / 16;
  t.reference_stale_ms = stale_ / 16;
  t.max_skew_ms = max_lead_ / 16;
  return t;
}

}  // namespace dravo::meeting
