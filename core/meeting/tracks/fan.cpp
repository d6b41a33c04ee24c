/*
 * Runs one meeting track's thread, from the capture's block channel to the track's consumers and
 * the recognition feed. Each turn of the loop looks at the feed-end flag, pause marks and stop
 * requests, then takes a block, cuts paused audio out of it, passes it through the echo stage if
 * there is one, and fans it out. Positions are samples at 16 per millisecond, and the current
 * opening's clock reading together with its origin turns them into recording times. When the
 * capture closes, its losses become gap events and the track may be reopened once. The thread's
 * own state has no lock, since one thread touches it; what the session shares goes through
 * atomics, channels and the locked pause spans.
 */
#include "core/meeting/tracks/fan.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/thread.h"
#include "core/base/thread_cpu.h"
#include "core/meeting_records/track_words.h"

namespace dravo::meeting {

namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
// A reopened track behind the meeting's clock by less than this (100 ms) is left as it is.
constexpr uint64_t kRealignSlack = 1600;

// Adapts a channel of T to the sink interface. The block is converted to T before a send that does
// not wait, and a refusal other than a full channel is reported as the consumer being gone.
template <typename T>
class ChannelSink : public ConsumerSink {
 public:
  explicit ChannelSink(rt::Sender<T> tx) : tx_(std::move(tx)) {}
  Offer send(const StampedChunk& block) override { return offer(T(block)); }
  // A sink of plain blocks answers Taken without sending anything, so a withheld range is not
  // counted as a drop there.
  Offer send_paused(Range r) override {
    if constexpr (std::is_same_v<T, SpoolInput>) return offer(SpoolInput(SpoolPaused{r}));
    return Offer::Taken;
  }

 private:
  Offer offer(T v) {
    auto r = tx_.try_send(std::move(v));
    if (r) return Offer::Taken;
    return r.error().kind == rt::TrySendError<T>::Kind::Full ? Offer::Full : Offer::Gone;
  }
  rt::Sender<T> tx_;
};

// Raises an atomic to v and never lowers it. A failed exchange reloads `cur`, so the loop also
// ends when another thread has stored something at least as large.
void raise_max(std::atomic<uint64_t>& a, uint64_t v) {
  uint64_t cur = a.load();
  while (cur < v && !a.compare_exchange_weak(cur, v)) {
  }
}

float peak_of(const std::vector<float>& s) {
  float p = 0;
  for (float x : s) p = std::max(p, std::fabs(x));
  return p;
}

class TrackThread {
 public:
  // Only a reference to the report sender is kept, so the sender must outlive this object.
  TrackThread(TrackFan fan, const rt::Sender<FanReport>& report) : f_(std::move(fan)), report_tx_(report) {
    system_ = f_.track == SpoolTrack::System;
  }

  void run() {
    cpu_start_ = thread_cpu_now();
    // The time bases are set before the first block is taken; whatever the echo stage returns goes
    // out ahead of it.
    if (f_.reference) f_.reference->set_time_base(f_.opening.mono_ms);
    if (f_.echo) fan_out_all(f_.echo->set_time_base(f_.opening.mono_ms));
    for (;;) {
      // On a stop, the echo stage's held audio and the capture's waiting blocks are queued before
      // the feed is finished. The order matters: finishing closes the feed as soon as the backlog
      // is empty, and audio drained after that would have nowhere to go.
      if (flag(f_.end_feed)) {
        if (flag(f_.flags.stopping) && !drained_) {
          if (f_.echo) fan_out_all(f_.echo->flush());
          drain();
        }
        if (!feed_finished_) finish_feed();
      }
      // The feed is finished but still open only while its receiver has no room for the rest of
      // the backlog. One more attempt is made per turn, so the other consumers keep getting blocks
      // meanwhile.
      if (feed_finished_ && f_.asr) continue_owed_delivery();
      // Marks are taken off the channel even while the meeting is paused, but then they are
      // discarded instead of being offered.
      while (auto m = f_.marks.try_recv()) {
        if (!flag(f_.flags.paused)) offer_asr(FeedInput::pause(*m));
      }
      if (f_.stop.valid() && f_.stop.try_recv() && f_.opening.control) f_.opening.control->request_stop();
      // A block set aside by the last join is older than anything in the channel, so it goes
      // first. The timed receive otherwise bounds how long a flag, mark or stop request waits to
      // be noticed.
      std::optional<capture::StampedChunk> block = std::exchange(next_, std::nullopt);
      auto got = block ? capture::RecvStatus::Value : f_.opening.chunks.recv_for(f_.timings.poll_interval, block);
      if (got == capture::RecvStatus::Value) {
        join_backlog(*block);
        on_block(std::move(*block));
      } else if (got == capture::RecvStatus::Closed) {
        if (!capture_end()) break;
      }
    }
    end();
  }

 private:
  static bool flag(const std::shared_ptr<std::atomic<bool>>& f) { return f->load(std::memory_order_acquire); }
  std::string_view stem() const { return track_stem(f_.track); }

  // Session time without the pauses, floored at 0: clock 10000, start 2000 and 3000 paused give
  // 5000.
  uint64_t active_ms() const {
    return saturating_sub(saturating_sub(f_.clock->mono_ms(), f_.start_ms), f_.paused_total_ms->load());
  }

  // The blocks already waiting behind `block` (the capture ran before this thread did,
  // or the thread was held up) join it, up to kJoinedBlock samples; the first that cannot
  // join waits for the next turn. The joined block keeps the stamp of its last part: when
  // the audio of its end was recorded, as every block's stamp is.
  void join_backlog(capture::StampedChunk& block) {
    // With blocks of 512 samples, three join into 1536; a fourth would make 2048, over the 1600
    // limit, so it is set aside in `next_`. That slot is free here because the caller has just
    // emptied it.
    while (!block.synthesized && block.samples.size() < kJoinedBlock) {
      auto next = f_.opening.chunks.try_recv();
      if (!next) return;
      // Synthesized, moved or non-adjacent blocks stay apart, because a joined block has one start
      // position and one set of flags for all its samples.
      if (next->synthesized || next->moved || next->start_sample != block.start_sample + block.samples.size() ||
          block.samples.size() + next->samples.size() > kJoinedBlock) {
        next_ = std::move(next);
        return;
      }
      block.samples.insert(block.samples.end(), next->samples.begin(), next->samples.end());
      block.at_ms = next->at_ms;
    }
  }

  // A block's audio recorded while the meeting was paused is withheld; the rest goes on.
  // A block the pause's press or resume falls into is cut there.
  void on_block(capture::StampedChunk block) {
    // The held gap looks at the whole block first, before any pause cuts it up.
    watch_held_gap(block);
    const uint64_t from = block.start_sample, end = from + block.samples.size();
    uint64_t at = from;
    // For a block 1000..2600 and a pause covering 1400..2000, 1000..1400 runs, 1400..2000 is
    // withheld and 2000..2600 runs.
    for (const Range& p : paused_within(from, end)) {
      if (p.start > at) running(piece_of(block, at, p.start));
      withhold(p);
      at = p.end;
    }
    // `at` still equals `from` only when nothing was withheld, as the paused parts are never
    // empty; the block then moves on whole, without a copy.
    if (at == from) running(std::move(block));
    else if (at < end) running(piece_of(block, at, end));
  }

  // The pending pause is queued before the first audio after it, so the receivers get the two in
  // timeline order.
  void running(capture::StampedChunk block) {
    if (pending_paused_) queue_paused();
    block_path(std::move(block));
  }

  // The first withheld range flushes the echo stage, so audio from before the pause leaves ahead
  // of it. Later ranges widen the pending one: 1600..3200 and then 3200..4800 become 1600..4800,
  // sent as one item when audio resumes, the feed finishes or the capture ends.
  void withhold(Range r) {
    if (!pending_paused_ && f_.echo) fan_out_all(f_.echo->flush());
    // Withheld samples still count as received. Otherwise the end of the capture could take them
    // for audio that never arrived and fill them with silence.
    raise_max(f_.activity->high_water_sample, r.end);
    if (pending_paused_) {
      pending_paused_->start = std::min(pending_paused_->start, r.start);
      pending_paused_->end = std::max(pending_paused_->end, r.end);
    } else {
      pending_paused_ = r;
    }
  }

  // The timeline stands for the real time since the capture opened: a position's
  // recording instant is the opening's reading plus its offset from the opening's origin.
  uint64_t mono_of(uint64_t sample) const {
    // With the opening read at 5000 ms and origin 0, sample 32000 was recorded at 5000 + 32000 /
    // 16 = 7000 ms.
    return saturating_add(f_.opening.mono_ms, saturating_sub(sample, origin_) / 16);
  }
  // The inverse of `mono_of`; a time before the opening maps to the origin. The end of an open
  // pause stays at the maximum, so clipping it to a block yields the block's end.
  uint64_t sample_of(uint64_t mono_ms) const {
    if (mono_ms == UINT64_MAX) return UINT64_MAX;
    return saturating_add(origin_, saturating_mul(saturating_sub(mono_ms, f_.opening.mono_ms), uint64_t{16}));
  }

  // The parts of [from, end) recorded while paused, in order.
  std::vector<Range> paused_within(uint64_t from, uint64_t end) const {
    std::vector<Range> out;
    if (from >= end || !f_.flags.pauses) return out;
    // `mono_of` rounds down, so the window is widened by 1 ms. With opening and origin at 0, a
    // block ending at sample 1615 gives 100 ms; a pause starting at 100 ms, sample 1600, would be
    // missed without the extra one. The clipping below removes any excess.
    for (const Range& p : f_.flags.pauses->overlapping(mono_of(from), saturating_add(mono_of(end), uint64_t{1}))) {
      const uint64_t a = std::max(from, sample_of(p.start)), b = std::min(end, sample_of(p.end));
      if (a < b) out.push_back({a, b});
    }
    return out;
  }

  // The samples [a, b) of `block`, stamped with when their end was recorded.
  static capture::StampedChunk piece_of(const capture::StampedChunk& block, uint64_t a, uint64_t b) {
    // Needs from <= a <= b <= end. The stamp moves back by the audio cut off after b: 800 samples
    // less than a block stamped 500 gives 450. Only a piece that begins the block keeps its
    // `moved` mark.
    const uint64_t from = block.start_sample, end = from + block.samples.size();
    capture::StampedChunk piece;
    piece.samples.assign(block.samples.begin() + static_cast<std::ptrdiff_t>(a - from),
                         block.samples.begin() + static_cast<std::ptrdiff_t>(b - from));
    piece.start_sample = a;
    piece.at_ms = saturating_sub(block.at_ms, (end - b) / 16);
    piece.synthesized = block.synthesized;
    piece.moved = block.moved && a == from;
    piece.counted = block.counted;
    return piece;
  }

  // Real microphone audio is measured before the echo stage takes the block over; `fan_out`
  // measures it again as the stage's output. Synthesized silence is left out of both.
  void block_path(capture::StampedChunk block) {
    if (!system_ && f_.far_side && !block.synthesized)
      f_.far_side->add(FarSideAccount::Side::MicRaw, block.start_sample, block.samples);
    if (f_.echo) fan_out_all(f_.echo->take(std::move(block)));
    else fan_out(block);
  }

  void fan_out_all(std::vector<capture::StampedChunk> blocks) {
    for (auto& b : blocks) fan_out(b);
  }

  // The block's wall-clock time: the opening's host reading plus the capture's own
  // offset into that opening, never earlier than a block already stamped.
  uint64_t host_of(const capture::StampedChunk& b) {
    // A reopened capture brings a new wall-clock reading, which may be behind the old one. If the
    // last stamp was 10000 and the new sum is 9800, the block gets 10000.
    last_host_ms_ = std::max(last_host_ms_, f_.opening.host_ms + b.at_ms);
    return last_host_ms_;
  }

  // Sends one block everywhere it is due without waiting for room in a consumer's queue. The echo
  // reference and the consumers also get synthesized silence, which keeps their timelines whole,
  // while the activity figures and the level tap see real audio only.
  void fan_out(const capture::StampedChunk& b) {
    if (system_ && f_.reference) f_.reference->send(b);
    const uint64_t end = b.start_sample + b.samples.size();
    raise_max(f_.activity->high_water_sample, end);
    const uint64_t t = f_.clock->mono_ms();
    if (!b.synthesized) {
      if (f_.far_side)
        f_.far_side->add(system_ ? FarSideAccount::Side::System : FarSideAccount::Side::MicOut, b.start_sample,
                         b.samples);
      float peak = peak_of(b.samples);
      if (system_) {
        // The exchange succeeds only while the value is still 0, so the first system block's time
        // is stored and later ones leave it alone.
        uint64_t zero = 0;
        f_.activity->first_system_audio_ms.compare_exchange_strong(zero, t);
        if (peak > 0.0001f) raise_max(f_.activity->last_system_sound_ms, t);
      } else {
        if (peak >= 0.02f) raise_max(f_.activity->last_microphone_speech_ms, t);
        if (f_.level_tap) {
          // A quiet block that the echo stage processed reaches the level tap as an empty span
          // instead of its samples.
          bool quiet_processed = peak < 0.02f && f_.echo && f_.echo->processed(b.start_sample);
          f_.level_tap(quiet_processed ? std::span<const float>() : std::span<const float>(b.samples));
        }
      }
    }
    StampedChunk chunk{b.samples, b.start_sample, host_of(b), b.synthesized};
    for (auto& c : f_.consumers) {
      if (!c.sink) continue;
      switch (c.sink->send(chunk)) {
        case Offer::Taken: break;
        case Offer::Full: c.drops->fetch_add(1); break;
        // Dropping the sink makes later blocks skip this consumer, which also keeps the loss
        // notice to a single one.
        case Offer::Gone:
          c.drops->fetch_add(1);
          c.sink.reset();
          if (c.loss_notice) (void)f_.notes.send_blocking(SessionNote{SessionNote::SpoolLost{active_ms()}});
          break;
      }
    }
    // The chunk is moved here, so this must stay after the consumer loop that reads it.
    offer_asr(FeedInput::audio(std::move(chunk)));
  }

  // --- the recognition feed ---------------------------------------------------

  enum class Delivery { Empty, Blocked, Gone };

  // Sends queued items oldest first until the queue is empty, the channel is full or the receiver
  // is gone. An empty queue gives Empty even when the feed is already closed.
  Delivery deliver_backlog() {
    while (!backlog_.empty()) {
      if (!f_.asr) return Delivery::Gone;
      auto r = f_.asr->try_send(std::move(backlog_.front()));
      if (r) {
        backlog_.pop_front();
        f_.activity->last_asr_delivery_ms.store(f_.clock->mono_ms());
        continue;
      }
      // The refused item comes back inside the error and returns to the front, so neither it nor
      // the order is lost.
      backlog_.front() = std::move(r.error().value);
      if (r.error().kind == rt::TrySendError<FeedInput>::Kind::Full) return Delivery::Blocked;
      feed_gone();
      return Delivery::Gone;
    }
    return Delivery::Empty;
  }

  // Forgets everything owed to a feed whose receiver is gone, and adds one to the drop count
  // whatever the backlog held.
  void feed_gone() {
    f_.asr.reset();
    backlog_.clear();
    pending_dropped_.reset();
    f_.activity->asr_audio_dropped.fetch_add(1);
  }

  void queue_dropped() {
    if (pending_dropped_) backlog_.push_back(FeedInput::dropped(*pending_dropped_));
    pending_dropped_.reset();
  }

  // The withheld range goes to the feed (after any pending drop) and to the spool.
  void queue_paused() {
    // A pending drop lies before the pause, so it is queued first. `close_when_drained` picks out
    // the consumers that are told of the pause; the range waits in the backlog for the feed, but
    // is offered to them right away.
    if (!pending_paused_) return;
    queue_dropped();
    backlog_.push_back(FeedInput::paused(*pending_paused_));
    for (auto& c : f_.consumers)
      if (c.sink && c.close_when_drained) {
        if (c.sink->send_paused(*pending_paused_) != Offer::Taken) c.drops->fetch_add(1);
      }
    pending_paused_.reset();
  }

  // Offers one item to the feed in one of three ways. Normally the backlog goes first and then the
  // item. While stopping and not yet drained, audio is only queued, for `finish_feed` to deliver.
  // When the feed ends without a stop, the item is discarded and the feed is finished.
  void offer_asr(FeedInput item) {
    if (flag(f_.end_feed)) {
      if (flag(f_.flags.stopping)) {
        if (item.is_audio() && f_.asr && !drained_) {
          queue_dropped();
          backlog_.push_back(std::move(item));
        }
      } else if (!feed_finished_) {
        finish_feed();
      }
      return;
    }
    if (!f_.asr) return;
    Delivery d = deliver_backlog();
    if (d == Delivery::Gone) return;
    if (d == Delivery::Empty) {
      // The range is read out before the send, because the item has been moved from by the time a
      // refusal is known.
      bool audio = item.is_audio();
      Range range;
      if (audio) {
        const auto& c = std::get<StampedChunk>(item.item);
        range = {c.start_sample, c.end_sample()};
      }
      auto r = f_.asr->try_send(std::move(item));
      if (r) {
        f_.activity->last_asr_delivery_ms.store(f_.clock->mono_ms());
        // Audio that gets through discards the pending drop range. The range is queued only when a
        // pause, queued stop audio or the end of the feed follows it.
        if (audio) pending_dropped_.reset();
        return;
      }
      if (r.error().kind == rt::TrySendError<FeedInput>::Kind::Closed) {
        feed_gone();
        return;
      }
      not_taken(audio, range);
      return;
    }
    // The backlog is blocked, so the item is given up without a try: sending it now would let it
    // overtake older items.
    bool audio = item.is_audio();
    Range range;
    if (audio) {
      const auto& c = std::get<StampedChunk>(item.item);
      range = {c.start_sample, c.end_sample()};
    }
    not_taken(audio, range);
  }

  // Counts items, not samples. Refusing 16000..17600 and then 17600..19200 adds 2 to the count and
  // leaves one pending range 16000..19200.
  void not_taken(bool audio, Range range) {
    if (audio) {
      if (pending_dropped_) {
        pending_dropped_->start = std::min(pending_dropped_->start, range.start);
        pending_dropped_->end = std::max(pending_dropped_->end, range.end);
      } else {
        pending_dropped_ = range;
      }
      f_.activity->asr_audio_dropped.fetch_add(1);
    } else {
      f_.activity->asr_marks_dropped.fetch_add(1);
    }
  }

  void abandon_backlog() {
    // Logged before the clear, since the message is built from the items being given up.
    log::warn(kTarget, "the ASR feed was cut off before it took what it was owed",
              {{"track", stem()}, {"undelivered", describe_undelivered(backlog_)}});
    backlog_.clear();
    f_.asr.reset();
  }

  // Queues the last pause, then closes the feed in one of two ways. On a stop, everything owed is
  // kept: if the channel is full the feed stays open and `continue_owed_delivery` tries again,
  // unless the cut-off flag is set. Without a stop there is one delivery attempt and the rest is
  // discarded.
  void finish_feed() {
    feed_finished_ = true;
    queue_paused();
    if (flag(f_.flags.stopping)) {
      queue_dropped();
      if (deliver_backlog() == Delivery::Empty) {
        f_.asr.reset();
      } else if (flag(f_.flags.cut_off) && f_.asr) {
        abandon_backlog();
      }
      return;
    }
    deliver_backlog();
    backlog_.clear();
    pending_dropped_.reset();
    f_.asr.reset();
  }

  // Closes the feed once the backlog is delivered. A full channel is tried again on later turns
  // until the cut-off flag is set, or the feed is ended with no stop under way.
  void continue_owed_delivery() {
    Delivery d = deliver_backlog();
    if (d == Delivery::Empty) {
      f_.asr.reset();
      return;
    }
    if (d == Delivery::Blocked && (flag(f_.flags.cut_off) || (flag(f_.end_feed) && !flag(f_.flags.stopping))))
      abandon_backlog();
  }

  // --- the capture --------------------------------------------------------------

  void drain() {
    // The set-aside block comes before those still in the channel, so it goes out first.
    if (next_) on_block(std::move(*std::exchange(next_, std::nullopt)));
    while (auto b = f_.opening.chunks.try_recv()) on_block(std::move(*b));
    // From here on `offer_asr` queues no more audio for a stopping feed, and the sinks marked for
    // it are closed so that their receivers can finish.
    drained_ = true;
    for (auto& c : f_.consumers)
      if (c.close_when_drained) c.sink.reset();
  }

  // False when the thread ends.
  bool capture_end() {
    // Audio held by the echo stage goes out before the high-water mark is read below; otherwise
    // samples the thread already has would look missing.
    if (f_.echo) fan_out_all(f_.echo->flush());
    queue_paused();
    if (!f_.opening.control) return false;
    auto control = std::move(f_.opening.control);
    auto report = control->finish(f_.timings.fan_out_join);
    const bool stopping = flag(f_.flags.stopping);
    const uint64_t hw = f_.activity->high_water_sample.load();
    // Without a report there are no losses to tell and no end position, so a reopen starts from
    // the last sample seen.
    if (!report) {
      log::error(kTarget, "the meeting track ended without a report",
                 {{"track", stem()}, {"error", report.error().to_string()}});
      if (stopping || reopened_) return false;
      std::vector<GapEvent> gaps;
      const bool again = reopen(hw, f_.timings.reopen_delay, gaps);
      if (!gaps.empty()) (void)f_.notes.send_blocking(SessionNote{SessionNote::Gaps{f_.track, std::move(gaps)}});
      return again;
    }
    // The capture's gaps go to the session together with the reopen's, so a hole that
    // runs from the capture's end into its reopen is one gap.
    std::vector<GapEvent> gaps;
    // A gap still held here belongs to a reopened capture that ended before any audio released it.
    // It goes in first so that a loss starting at its end can extend it.
    if (held_gap_) gaps.push_back(std::move(*std::exchange(held_gap_, std::nullopt)));
    uint64_t now = active_ms();
    for (const auto& loss : report->losses) {
      // Dates the gap back to when it began. With the mark at 48000, a loss starting at 32000 lies
      // 1000 ms back, so at 60000 active ms it is stamped 59000.
      uint64_t back = loss.start_sample < hw ? (hw - loss.start_sample) * 1000 / 16000 : 0;
      // What a held gap already told of this capture's leading loss is not told again.
      Range r{std::max(loss.start_sample, std::min(told_until_, loss.end_sample)), loss.end_sample};
      // With told_until_ at 8000, a loss 4800..9600 is cut to 8000..9600, and a loss 4800..6400
      // becomes empty and is skipped.
      if (r.empty()) continue;
      // The capture fills every loss with zeros in the spool: nothing to re-decode.
      add_gap(gaps, {f_.track,
                     loss.kind == capture::TrackLossKind::Silent ? GapKind::Silent : GapKind::CaptureLoss,
                     r,
                     false,
                     {r},
                     saturating_sub(now, back)});
    }
    add_cost(*report);
    const bool failed = report->end.kind == capture::TrackEnd::Kind::Failed;
    bool again = false;
    if (!stopping && !reopened_) {
      if (failed && report->end_sample > hw) {
        // The capture made audio the fan never received: silence stands in for it.
        capture::StampedChunk filler;
        // The silence covers the mark up to the capture's reported end, so the timeline has no
        // hole before the reopen. Unlike the reported losses, this gap is marked repairable and
        // has no unrecoverable part.
        filler.samples.assign(report->end_sample - hw, 0.0f);
        filler.start_sample = hw;
        filler.at_ms = saturating_sub(f_.clock->mono_ms(), f_.opening.mono_ms);
        filler.synthesized = true;
        block_path(std::move(filler));
        add_gap(gaps, {f_.track, GapKind::CaptureLoss, Range{hw, report->end_sample}, true, {}, active_ms()});
      }
      // A failed capture is reopened at once, any other end after the configured delay.
      again = reopen(report->end_sample, failed ? std::chrono::milliseconds(0) : f_.timings.reopen_delay, gaps);
    }
    // The told position belongs to the capture that has just ended and must not trim the losses of
    // another one.
    told_until_ = 0;
    hold_open_gap(again, gaps);
    if (!gaps.empty()) (void)f_.notes.send_blocking(SessionNote{SessionNote::Gaps{f_.track, std::move(gaps)}});
    return again;
  }

  // A hole that reaches the reopened capture's start goes on through that capture's
  // wait for its first audio (a sound server coming back): its gap is held and told
  // once the reopened capture's first audio shows where the hole ends.
  void hold_open_gap(bool reopened, std::vector<GapEvent>& gaps) {
    // `origin_` is already the new capture's start. A gap 48000..64000 is held when the capture
    // opens at 64000; one that ends earlier, is repairable or is of another kind goes to the
    // session now.
    if (!reopened || gaps.empty()) return;
    const GapEvent& last = gaps.back();
    if (last.kind != GapKind::CaptureLoss || last.repairable || last.range.end != origin_) return;
    held_gap_ = std::move(gaps.back());
    gaps.pop_back();
  }

  // The reopened capture's silence for audio it never got extends the held gap; its
  // first audio tells it.
  void watch_held_gap(const capture::StampedChunk& block) {
    // Silence that starts exactly where the held gap ends extends it: 48000..64000 followed by
    // silence 64000..65600 becomes 48000..65600. The last unrecoverable range grows with it so
    // that both end together. Any other block releases the gap.
    if (!held_gap_) return;
    if (block.synthesized && block.start_sample == held_gap_->range.end) {
      held_gap_->range.end = block.start_sample + block.samples.size();
      if (!held_gap_->unrecoverable.empty()) held_gap_->unrecoverable.back().end = held_gap_->range.end;
      return;
    }
    tell_held_gap();
  }

  void tell_held_gap() {
    if (!held_gap_) return;
    // Noted before the gap is moved into the message, so the capture's final report does not
    // repeat this part as a loss.
    told_until_ = held_gap_->range.end;
    (void)f_.notes.send_blocking(SessionNote{SessionNote::Gaps{f_.track, {std::move(*held_gap_)}}});
    held_gap_.reset();
  }

  // Appends a gap, or extends the last one when this one continues it (same kind and
  // repair, starting where it ends): the two are one hole.
  static void add_gap(std::vector<GapEvent>& gaps, GapEvent g) {
    // Adding 48000..64000 to 32000..48000 leaves one gap 32000..64000 with the first one's time.
    // Adjacent unrecoverable ranges are joined in the same way.
    if (!gaps.empty()) {
      auto& last = gaps.back();
      if (last.kind == g.kind && last.repairable == g.repairable && last.range.end == g.range.start) {
        last.range.end = g.range.end;
        for (const auto& r : g.unrecoverable) {
          if (!last.unrecoverable.empty() && last.unrecoverable.back().end == r.start)
            last.unrecoverable.back().end = r.end;
          else last.unrecoverable.push_back(r);
        }
        return;
      }
    }
    gaps.push_back(std::move(g));
  }

  // Sums the costs of the first capture and a reopened one. The total stays unset until a report
  // arrives, and its CPU time until a report has one.
  void add_cost(const capture::TrackReport& r) {
    if (!cost_) {
      cost_ = CaptureStageCost{};
      cost_->track = f_.track;
    }
    if (r.thread_cpu_ms) cost_->thread_cpu_ms = cost_->thread_cpu_ms.value_or(0) + *r.thread_cpu_ms;
    cost_->audio_ms += r.denoised_samples * 1000 / 16000;
    cost_->high_pass_us += static_cast<uint64_t>(std::llround(r.high_pass_ms * 1000));
    cost_->resample_us += static_cast<uint64_t>(std::llround(r.resample_ms * 1000));
    cost_->gtcrn_us += static_cast<uint64_t>(std::llround(r.gtcrn_ms * 1000));
  }

  // Waits out the delay in slices of at most the poll interval, so a stop ends the wait early; it
  // then drains and lets the thread finish. The stop flag is read even when the delay is zero.
  bool reopen(uint64_t start_sample, std::chrono::milliseconds delay, std::vector<GapEvent>& gaps) {
    auto deadline = std::chrono::steady_clock::now() + delay;
    for (;;) {
      if (flag(f_.flags.stopping)) {
        drain();
        return false;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(deadline - now, f_.timings.poll_interval));
    }
    // Set before the attempt, so a track gets one reopen whether or not it succeeds.
    reopened_ = true;
    // Must run while `f_.opening` and `origin_` still describe the old capture, because the time
    // it was away is measured from them.
    start_sample = realigned(start_sample, gaps);
    auto opened = open_track(
        *f_.opener, {f_.track, start_sample, std::nullopt}, TrackSignal(f_.capture_ended),
        f_.watch.value_or(capture::CaptureFailureWatch(std::make_shared<std::atomic<uint64_t>>(0),
                                                       std::make_shared<std::atomic<bool>>(false), [](std::string) {})),
        *f_.clock);
    if (!opened) {
      log::error(kTarget, "the meeting track could not be reopened",
                 {{"track", stem()}, {"error", opened.error().to_string()}});
      return false;
    }
    // The opening and the origin change together: sample positions and recording times are
    // converted through the pair, and mixing old and new would misplace the pauses.
    f_.opening = std::move(*opened);
    origin_ = start_sample;
    if (f_.reference) f_.reference->set_time_base(f_.opening.mono_ms);
    if (f_.echo) fan_out_all(f_.echo->set_time_base(f_.opening.mono_ms));
    return true;
  }

  // A track's timeline stands for the real time since its opening, so the time its
  // capture was away (the reopen delay, a server coming back) is audio really missing:
  // the reopened capture starts where the meeting's clock is, and the skipped range goes
  // to the consumers as silence and to the session as a capture loss. Without it the
  // track would run that far behind the other for the rest of the meeting.
  uint64_t realigned(uint64_t start_sample, std::vector<GapEvent>& gaps) {
    // With origin 0, an opening at 10000 ms and the clock at 15000 ms, the track is due at 80000.
    // A start of 64000 gets silence 64000..80000; a start of 79000 is within the slack and is
    // returned unchanged.
    const uint64_t now = f_.clock->mono_ms();
    const uint64_t due = saturating_add(origin_, saturating_mul(saturating_sub(now, f_.opening.mono_ms), uint64_t{16}));
    if (due < saturating_add(start_sample, kRealignSlack)) return start_sample;
    const uint64_t at_ms = saturating_sub(now, f_.opening.mono_ms);
    for (uint64_t p = start_sample; p < due;) {
      // The silence goes out in blocks of at most one second, so a long absence does not become
      // one huge block.
      const uint64_t n = std::min<uint64_t>(due - p, 16'000);
      capture::StampedChunk filler;
      filler.samples.assign(static_cast<size_t>(n), 0.0f);
      filler.start_sample = p;
      filler.at_ms = at_ms;
      filler.synthesized = true;
      block_path(std::move(filler));
      p += n;
    }
    const Range r{start_sample, due};
    log::info(kTarget, "the reopened meeting track starts where the meeting's clock is",
              {{"track", stem()}, {"from", start_sample}, {"to", due}});
    add_gap(gaps, {f_.track, GapKind::CaptureLoss, r, false, {r}, active_ms()});
    return due;
  }

  void end() {
    // No audio may have come to release a held gap, so it is told here at the latest.
    tell_held_gap();
    const bool lost = !flag(f_.flags.stopping);
    // Ending without a stop means the track was lost, and the reference is told so before it is
    // released.
    if (lost && f_.reference) {
      f_.reference->source_lost();
      f_.reference.reset();
    }
    FanReport report;
    if (f_.echo) {
      report.echo = f_.echo->summary(thread_cpu_ms_since(cpu_start_));
    }
    report.capture_cost = cost_;
    for (const auto& c : f_.consumers) report.tap_drops.emplace_back(std::string(c.name), c.drops->load());
    report.asr_dropped = f_.activity->asr_audio_dropped.load();
    report.asr_marks_dropped = f_.activity->asr_marks_dropped.load();
    report.lost = lost;
    (void)report_tx_.try_send(std::move(report));
    // A finished feed has already queued its last ranges; otherwise they are added before the
    // final delivery.
    if (!feed_finished_) {
      queue_paused();
      queue_dropped();
    }
    // The report has been sent by now, so this wait does not delay it. A full feed is tried again
    // every 2 ms until it takes the rest, its receiver goes away, or a cut-off or an end without a
    // stop abandons it.
    while (f_.asr && !backlog_.empty()) {
      Delivery d = deliver_backlog();
      if (d != Delivery::Blocked) break;
      if (flag(f_.flags.cut_off) || (flag(f_.end_feed) && !flag(f_.flags.stopping))) {
        abandon_backlog();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    f_.asr.reset();
    for (auto& c : f_.consumers) c.sink.reset();
  }

  TrackFan f_;
  const rt::Sender<FanReport>& report_tx_;
  bool system_ = false;
  std::optional<Range> pending_dropped_;
  std::optional<Range> pending_paused_;
  // Items owed to the feed, in order: pause and drop ranges during the meeting, and audio as well
  // once a stop is under way.
  std::deque<FeedInput> backlog_;
  bool feed_finished_ = false;
  bool drained_ = false;
  bool reopened_ = false;
  std::optional<GapEvent> held_gap_;  // a hole running on into the reopened capture
  uint64_t told_until_ = 0;           // the reopened capture's leading loss told up to here
  uint64_t last_host_ms_ = 0;
  std::optional<capture::StampedChunk> next_;  // taken from the capture, not yet on its way
  uint64_t origin_ = 0;                        // the track position at which the current capture opened
  std::optional<std::chrono::nanoseconds> cpu_start_;
  std::optional<CaptureStageCost> cost_;
};

}  // namespace

// A second begin during an open pause is ignored, so at most the last span is open.
void PauseSpans::begin(uint64_t mono_ms) {
  std::lock_guard lock(mu_);
  if (spans_.empty() || spans_.back().end != UINT64_MAX) spans_.push_back({mono_ms, UINT64_MAX});
}

// Without an open pause this does nothing. The end is never put before the start, so a span cannot
// run backwards.
void PauseSpans::end(uint64_t mono_ms) {
  std::lock_guard lock(mu_);
  if (!spans_.empty() && spans_.back().end == UINT64_MAX) spans_.back().end = std::max(mono_ms, spans_.back().start);
}

// Compares half-open ranges, so a pause that ends exactly at from_ms is left out. The result is a
// copy, used after the lock is released.
std::vector<Range> PauseSpans::overlapping(uint64_t from_ms, uint64_t to_ms) const {
  std::lock_guard lock(mu_);
  std::vector<Range> out;
  for (const Range& r : spans_)
    if (r.start < to_ms && r.end > from_ms) out.push_back(r);
  return out;
}

std::unique_ptr<ConsumerSink> block_sink(rt::Sender<StampedChunk> tx) {
  return std::make_unique<ChannelSink<StampedChunk>>(std::move(tx));
}
std::unique_ptr<ConsumerSink> spool_sink(rt::Sender<SpoolInput> tx) {
  return std::make_unique<ChannelSink<SpoolInput>>(std::move(tx));
}

capture::CaptureResult<TrackOpening> open_track(TrackOpener& opener, TrackRequest request, TrackSignal ended,
                                                capture::CaptureFailureWatch watch, const SessionClock& clock) {
  // Each block weighs as many units as it has samples, and an empty one weighs 1, so empty blocks
  // cannot pile up without limit.
  auto [tx, rx] = capture::make_channel<capture::StampedChunk>(
      kCaptureBacklog, +[](const capture::StampedChunk& c) { return std::max<size_t>(c.samples.size(), 1); });
  TrackOpening o;
  // The clocks are read before the opener runs, so the time the opening takes does not push the
  // readings later.
  o.mono_ms = clock.mono_ms();
  o.host_ms = clock.host_ms();
  auto control = opener.open(request, std::move(tx), std::move(ended), std::move(watch));
  if (!control) return Err(std::move(control.error()));
  o.control = std::move(*control);
  o.chunks = std::move(rx);
  return o;
}

// Items that are neither audio, a paused range nor a dropped range add nothing to the text.
std::string describe_undelivered(const std::deque<FeedInput>& items) {
  std::string out;
  auto add = [&](std::string_view word, Range r) {
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{} {}..{}", word, r.start, r.end);
  };
  for (const auto& in : items) {
    if (const auto* c = std::get_if<StampedChunk>(&in.item)) add("audio", {c->start_sample, c->end_sample()});
    else if (const auto* p = std::get_if<FeedInput::Paused>(&in.item)) add("paused", p->range);
    else if (const auto* d = std::get_if<FeedInput::Dropped>(&in.item)) add("dropped", d->range);
  }
  return out;
}

void run_track_fan(TrackFan fan, const rt::Sender<FanReport>& report) { TrackThread(std::move(fan), report).run(); }

Result<rt::JoinHandle<void>, Error> spawn_track_fan(TrackFan fan, rt::Sender<FanReport> report) {
  // The name is built before the fan is moved into the thread's function.
  std::string name = "dravo-meeting-track-" + std::string(track_stem(fan.track));
  return spawn_thread(
      name, [fan = std::move(fan), report = std::move(report)]() mutable { run_track_fan(std::move(fan), report); });
}

}  // namespace dravo::meeting
