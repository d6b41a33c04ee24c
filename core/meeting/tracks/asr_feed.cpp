/*
 * Turns one track's stamped audio into utterances, gaps and repair spans, and can later recognise
 * a repair span again from spooled audio. The feed gathers input into batches, cuts the audio into
 * grains and passes each through the optional speech gate to a streaming recogniser, whose text
 * grows a single open utterance until some event closes it. If audio is missing or the backlog
 * passes its limit, the stream is reset further on, and the hole is recorded with a repair window
 * around it. Positions are samples on the track's timeline, 16 to the millisecond. One thread owns
 * all feed state; results are sent as they arise and summed up in the final report.
 */
#include "core/meeting/tracks/asr_feed.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/asr/feed.h"
#include "core/asr/vad.h"
#include "core/base/join_handle.h"
#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/thread.h"
#include "core/base/unicode.h"
#include "core/meeting_records/track_words.h"
#include "core/normalize/stage.h"

namespace dravo::meeting {

namespace {

constexpr std::string_view kTarget = "dravo_core::meeting";
constexpr uint64_t kGrain = kSlotSamples;
// Tested before each further receive, so a batch can pass it by the size of one message.
constexpr uint64_t kIntakeLimit = 2560000;  // 160 s
using Clock = std::chrono::steady_clock;

uint64_t ms_since(Clock::time_point t0) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}
uint64_t to_ms(std::chrono::nanoseconds d) {
  // A negative duration would wrap to a huge value in the unsigned cast, so it counts as 0.
  return d.count() > 0 ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) : 0;
}

// The one utterance still growing. `end` follows all audio fed while it is open, `last_text` only
// the updates that brought text; the distance from `last_text` to the feed position is what the
// silence timeout measures.
struct OpenUtterance {
  UtteranceId id;
  std::string raw;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t last_text = 0;
  uint32_t epoch = 0;
  std::optional<uint64_t> first_partial_ms;
};

// A break whose repair window has no right edge yet. It waits until flush_repair is told where the
// next pause, break or end lies.
struct PendingRepair {
  Range gap;
  uint64_t window_start = 0;
  uint64_t host_ms = 0;
  uint32_t epoch = 0;
};

// The end of the feed loop: the stream failed.
struct StreamFailure {
  std::string text;
};

// Single-threaded state machine over one track. Its central rule is that `base_` plus the stream's
// own sample count equals the track position, so whatever moves `position_` without feeding the
// stream must move `base_` as well, or reset the stream.
class Feed {
 public:
  // `own_` is built from `s_.ids` after `setup` has been moved into `s_`, so `s_` must stay
  // declared before it. `output` is held by reference and must outlive the feed.
  Feed(AsrFeedSetup setup, const rt::Sender<FeedOutput>& output)
      : s_(std::move(setup)), out_(output), own_(UtteranceSet::from_parts(s_.ids, {}, {})) {
    report_.track = s_.track;
  }

  AsrFeedReport run(const rt::Receiver<FeedInput>& input) {
    stream_ = s_.model->open_stream();
    if (!stream_) {
      report_.end = {FeedEnd::Kind::StreamUnavailable, s_.model->model_id() + ": the stream could not be opened"};
      return build();
    }
    if (stream_->model_id() != s_.model->model_id()) {
      report_.end = {FeedEnd::Kind::StreamUnavailable, "stream identity mismatch: the shared model is " +
                                                           s_.model->model_id() + ", the stream reports " +
                                                           stream_->model_id()};
      return build();
    }
    // The gate is optional: if it cannot be built, the failure goes into the report and the whole
    // audio is fed ungated.
    if (s_.settings.vad) {
      auto gate = s_.settings.vad();
      if (gate) {
        gate_ = std::move(*gate);
      } else {
        log::warn(kTarget, "the meeting ASR feed's speech gate would not build; feeding every grain",
                  {{"track", stem()}, {"detail", gate.error()}});
        report_.gate_failure = gate.error();
      }
    }
    stream_->reset_stream();
    // Assumes the engine's epoch goes from 0 to 1 with the reset above; if it does not, apply
    // adopts the engine's number.
    epoch_ = 1;
    // An exception ends the feed but not its report: the gaps, utterance ids and counters gathered
    // so far are still returned.
    try {
      loop(input);
    } catch (...) {
      std::string why = rt::describe_exception(std::current_exception());
      log::error(kTarget, "the meeting ASR feed panicked; reporting what it had", {{"track", stem()}, {"detail", why}});
      report_.end = {FeedEnd::Kind::Panicked, why};
    }
    return build();
  }

 private:
  std::string_view stem() const { return track_stem(s_.track); }
  uint64_t pending_end() const { return position_ + pending_.size(); }

  void loop(const rt::Receiver<FeedInput>& input) {
    for (;;) {
      auto first = input.recv_blocking();
      if (!first) {
        end_of_input();
        return;
      }
      batch_received_ = Clock::now();
      std::vector<FeedInput> batch;
      uint64_t audio = 0;
      auto add = [&](FeedInput in) {
        if (auto* c = std::get_if<StampedChunk>(&in.item)) audio += c->samples.size();
        batch.push_back(std::move(in));
      };
      add(std::move(*first));
      // Takes whatever is already queued without waiting, so that the backlog is known before any
      // of it is decoded and can be skipped as a whole.
      while (pending_.size() + audio <= kIntakeLimit) {
        auto more = input.try_recv();
        if (!more) break;
        add(std::move(*more));
      }
      const uint64_t backlog = pending_.size() + audio;
      // The newest mark is stored before the batch's audio is handled and may therefore lie ahead
      // of the position; usable_mark filters such a mark out.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        if (auto* m = std::get_if<PauseMark>(&it->item)) {
          last_mark_ = m->sample;
          break;
        }
      report_.backlog_peak_samples = std::max(report_.backlog_peak_samples, backlog);
      uint64_t trace_ms = s_.trace ? s_.trace->at_ms() : 0;
      // The report's totals are cumulative, so the share of this batch is the difference from
      // these values.
      const uint64_t wall0 = report_.decode_wall_ms, wait0 = report_.lock_wait_ms, paired0 = paired_;
      bool skipped = backlog > s_.settings.backlog_limit_samples;
      if (skipped) {
        // A backlog equal to the limit is still decoded; only a larger one is skipped.
        skip_ahead(batch);
      } else if (auto failed = handle_batch(batch); !failed) {
        // handle_grain has already closed the open utterance and flushed the repair, so only the
        // end reason is left to set.
        report_.end = {FeedEnd::Kind::StreamFailed, failed.error().text};
        return;
      }
      if (skipped || audio != 0 || backlog != 0 || report_.decode_wall_ms != wall0)
        TraceFile::write_asr_batch(s_.trace, filter_,
                                   {s_.track, audio, backlog, report_.decode_wall_ms - wall0,
                                    report_.lock_wait_ms - wait0, paired_ - paired0, trace_ms});
    }
  }

  Status<StreamFailure> handle_batch(std::vector<FeedInput>& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
      auto& in = batch[i];
      if (auto* c = std::get_if<StampedChunk>(&in.item)) {
        // Audio queued in this batch behind the current chunk; handle_grain counts it as extra
        // delay.
        uint64_t later = 0;
        for (size_t j = i + 1; j < batch.size(); ++j)
          if (auto* l = std::get_if<StampedChunk>(&batch[j].item)) later += l->samples.size();
        if (auto a = handle_audio(*c, later); !a) return a;
      } else if (auto* m = std::get_if<PauseMark>(&in.item)) {
        last_mark_ = m->sample;
        // The mark is kept between the utterance's end and the fed position. With end 3200 and
        // position 8000, a mark at 5000 closes at 5000, one at 1000 closes at 3200 and one at 9000
        // at 8000. The inner max keeps the upper bound from falling below the lower, which
        // std::clamp requires. Closing comes before the flush so that the repair can list this
        // utterance.
        if (open_) close(std::clamp(m->sample, open_->end, std::max(open_->end, position_)), CloseReason::Pause);
        flush_repair(m->sample);
      } else if (auto* p = std::get_if<FeedInput::Paused>(&in.item)) {
        // The audio up to the press that waits for a whole grain is recognised first, so
        // the pause starts at the press.
        if (!pending_.empty() && pending_end() <= p->range.start)
          if (auto g = handle_grain(0, 0, pending_.size()); !g) return g;
        session_pause(p->range.start, p->range.end);
      } else if (auto* d = std::get_if<FeedInput::Dropped>(&in.item)) {
        // Audio lost before the first chunk starts the track at the lost range, so the loss shows
        // up as a gap from there.
        if (!origin_set_) set_origin(d->range.start);
        if (d->range.end > pending_end()) break_stream(d->range.end, usable_mark());
      }
    }
    return {};
  }

  Status<StreamFailure> handle_audio(const StampedChunk& c, uint64_t later_audio) {
    // Must come before a possible break, which looks up the host time of this chunk's start.
    add_anchor(c);
    if (!origin_set_) set_origin(c.start_sample);
    else if (c.start_sample > pending_end()) break_stream(c.start_sample, usable_mark());
    pending_.insert(pending_.end(), c.samples.begin(), c.samples.end());
    // A remainder shorter than a grain stays in `pending_` for the next chunk, a pause or the end
    // of input.
    while (pending_.size() >= kGrain) {
      if (auto g = handle_grain(c.samples.size(), later_audio); !g) return g;
    }
    // Closes at the last text rather than at the current position, so the silence is not part of
    // the utterance. With a limit of 800 ms it fires once more than 12800 samples have passed
    // without text.
    if (open_ && saturating_sub(position_, open_->last_text) > s_.settings.utterance_silence_ms * 16)
      close(open_->last_text, CloseReason::SilenceTimeout);
    return {};
  }

  void add_anchor(const StampedChunk& c) {
    // Keeps the anchors strictly rising by sample; a chunk that starts at or before the last
    // anchor adds none.
    if (anchors_.points.empty() || anchors_.points.back().sample < c.start_sample)
      anchors_.points.push_back({c.start_sample, c.host_ms});
  }

  // A mark ahead of the fed position cannot bound a repair window on the left, so it is not
  // offered.
  std::optional<uint64_t> usable_mark() const {
    if (last_mark_ && *last_mark_ <= position_) return last_mark_;
    return std::nullopt;
  }

  // The track may start at any sample number. Setting `last_speech_` here too lets the gate pass
  // the first grains for the length of its hangover.
  void set_origin(uint64_t s) {
    origin_set_ = true;
    position_ = base_ = last_speech_ = s;
    origin_sample_ = s;
    origin_ms_ = s_.trace ? s_.trace->write_track_origin(s_.track, s) : 0;
  }

  // Feeds the first `n` samples waiting: a whole grain, or what is left of the audio
  // before a pause.
  Status<StreamFailure> handle_grain(uint64_t current_input, uint64_t later_audio, size_t n = kGrain) {
    // A view into `pending_`, so the samples may only be erased once the gate and the stream are
    // done with them.
    std::span<const float> grain(pending_.data(), n);
    if (gate_ && !gate_open(grain)) {
      position_ += n;
      // The stream never sees a withheld grain, so `base_` takes up the difference. With base 0,
      // 3200 samples fed and 1600 withheld, base becomes 1600 and the next 1600 fed map to 1600 +
      // 4800 = 6400.
      base_ = saturating_add(base_, n);
      report_.gated_samples += n;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      return {};
    }
    auto t0 = Clock::now();
    // Both engine counters are cumulative and must be read before the call; account_engine takes
    // the difference afterwards.
    auto wait0 = stream_->stream_queue_wait();
    auto paired0 = stream_->stream_paired_grains();
    auto update = stream_->feed_chunk(grain);
    report_.decode_wall_ms += ms_since(t0);
    account_engine(wait0, paired0);
    if (!update) {
      std::string text = update.error().to_string();
      log::error(kTarget, "the meeting ASR stream failed; ending this track's feed",
                 {{"track", stem()}, {"detail", text}});
      // The open utterance holds words already shown as partials: send what it holds.
      if (open_ && saturating_sub(position_, open_->last_text) > s_.settings.utterance_silence_ms * 16)
        close(open_->last_text, CloseReason::SilenceTimeout);
      else if (open_) close(open_->end, CloseReason::StreamBreak);
      // The position has not moved past the failed grain, so the repair window and the reported
      // end sample both stop before it.
      flush_repair(position_);
      return Err(StreamFailure{std::move(text)});
    }
    position_ += n;
    report_.fed_samples += n;
    // Leaves out the current chunk's own samples. With 5000 pending, a grain of 1600, a chunk of
    // 4000 and 8000 later, the first part bottoms out at 0 and 8000 remain, which adds 500 ms to
    // the time since the batch arrived.
    uint64_t waiting = saturating_sub(saturating_sub(pending_.size(), n), current_input) + later_audio;
    uint64_t latency = ms_since(batch_received_) + waiting / 16;
    latencies_.push_back(std::min<uint64_t>(latency, UINT32_MAX));
    // A partial goes out only when the update brought text; an empty one merely extends the end.
    if (apply(*update) && open_) {
      if (s_.trace && !open_->first_partial_ms) open_->first_partial_ms = s_.trace->at_ms();
      send(FeedOutput::Kind::Partial, std::make_shared<Utterance>(partial_of(*open_)));
      ++report_.partials;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return {};
  }

  void account_engine(std::chrono::nanoseconds wait0, uint64_t paired0) {
    auto wait1 = stream_->stream_queue_wait();
    report_.lock_wait_ms += wait1 > wait0 ? to_ms(wait1 - wait0) : 0;
    auto paired1 = stream_->stream_paired_grains();
    paired_ += paired1 > paired0 ? paired1 - paired0 : 0;
  }

  // The speech gate over one grain; false withholds it.
  bool gate_open(std::span<const float> grain) {
    // The gate hears earlier audio in front of the grain, so frame times count from the start of
    // that context. With 8000 context samples and position 16000, a speech frame ending at 600 ms
    // is sample 9600, which puts the last speech at 17600. Frames ending inside the context were
    // judged before and are skipped.
    const uint64_t c = gate_context_.size();
    std::vector<float> scratch;
    scratch.reserve(c + grain.size());
    scratch.insert(scratch.end(), gate_context_.begin(), gate_context_.end());
    scratch.insert(scratch.end(), grain.begin(), grain.end());
    auto frames = gate_->analyze(scratch, 16000);
    if (!frames) {
      std::string t = "vad inference failed: " + frames.error().to_string();
      if (!report_.gate_failure) {
        log::warn(kTarget, "the meeting ASR feed's speech gate failed; feeding every grain",
                  {{"track", stem()}, {"detail", t}});
        report_.gate_failure = t;
      }
      // One failure switches the gate off for the rest of the feed, and this grain is fed like
      // those that follow.
      gate_.reset();
      gate_context_.clear();
      return true;
    }
    for (const auto& f : frames->frames) {
      // A probability, where present, overrides the detector's own verdict.
      bool speech = f.probability ? *f.probability > 0.2f : f.is_speech;
      uint64_t o = uint64_t{f.end_ms} * 16;
      if (speech && o > c) last_speech_ = std::max(last_speech_, position_ + o - c);
    }
    size_t keep = std::min<size_t>(scratch.size(), s_.settings.gate_context_ms * 16);
    gate_context_.assign(scratch.end() - static_cast<std::ptrdiff_t>(keep), scratch.end());
    // Speech found in this grain lies after `position_`, so the grain passes even with no
    // hangover. Without new speech, grains pass until the hangover has run out.
    if (position_ < saturating_add(last_speech_, s_.settings.gate_hangover_ms * 16)) {
      if (silence_start_) {
        uint64_t withheld = position_ - *silence_start_;
        silence_start_.reset();
        // After a short silence the stream goes on with its old context. After a long one it is
        // reset, and since its sample count restarts at 0, `base_` has to become the current
        // position. `held_` is emptied because the final transcript is compared only with text
        // since the last reset. No utterance is open here: it was closed when the silence began.
        if (withheld >= s_.settings.gate_reset_after_ms * 16) {
          stream_->reset_stream();
          ++epoch_;
          base_ = position_;
          held_.clear();
          report_.gate_resets = saturating_add(report_.gate_resets, 1u);
        }
      }
      return true;
    }
    // Runs once per withheld stretch, on its first grain.
    if (!silence_start_) {
      silence_start_ = position_;
      report_.gated_stretches = saturating_add(report_.gated_stretches, 1u);
      if (open_) close(open_->end, CloseReason::Gate);
    }
    return false;
  }

  // Applies one stream update; true when it appended text.
  bool apply(const asr::StreamUpdate& u) {
    if (u.stream_epoch != epoch_) {
      log::warn(kTarget, "the streaming engine's epoch moved without this feed resetting it",
                {{"track", stem()}, {"expected", epoch_}, {"got", u.stream_epoch}});
      // Adopting the engine's number keeps the warning to one per change instead of one per
      // update.
      epoch_ = u.stream_epoch;
    }
    // Collected apart from the open utterance, because several utterances may close between two
    // resets while the final transcript spans them all.
    held_ += u.text;
    const uint64_t b = saturating_add(base_, u.samples_fed);
    if (u.text.empty()) {
      if (open_) open_->end = std::max(open_->end, b);
      return false;
    }
    if (!open_) {
      // Text is taken to start in the grain that was just finished. If a grain were 1600 samples,
      // 4800 fed would give a start of base + 3200; without the minus one it would give base +
      // 4800, the end of that grain.
      uint64_t o = u.samples_fed;
      uint64_t start = o > 0 ? saturating_add(base_, kGrain * ((o - 1) / kGrain)) : base_;
      open_ = OpenUtterance{s_.ids.next(), u.text, start, b, b, epoch_, std::nullopt};
    } else {
      open_->raw += u.text;
      open_->end = std::max(open_->end, b);
      open_->last_text = b;
    }
    return true;
  }

  // Without anchors for both ends it falls back to the track's own clock at 16 samples per
  // millisecond. The max stops an end anchor earlier than the start from turning the range round.
  Range host_range(uint64_t start, uint64_t end) const {
    auto hs = anchors_.anchor(start);
    auto he = anchors_.anchor(end);
    if (hs && he) return {*hs, std::max(*hs, *he)};
    return {start / 16, end / 16};
  }

  // Partials show the raw text in both fields; normalisation waits for close, when the text is
  // complete.
  Utterance partial_of(const OpenUtterance& o) const {
    Utterance u;
    u.id = o.id;
    u.track = s_.track;
    u.attribution = Attribution::provisional(s_.track);
    u.epoch = o.epoch;
    u.raw_text = o.raw;
    u.text = o.raw;
    u.samples = {o.start, std::max(o.start, o.end)};
    u.host_ms = host_range(u.samples.start, u.samples.end);
    u.slots = slots_of(u.samples);
    return u;
  }

  // The one way an utterance ends. It empties `open_` first, then normalises, files and sends the
  // result; the end is never placed before the start.
  void close(uint64_t e, CloseReason r) {
    if (!open_) return;
    OpenUtterance o = std::move(*open_);
    open_.reset();
    const uint64_t end = std::max(o.start, e);
    Range host = host_range(o.start, end);
    if (o.first_partial_ms) {
      // Puts the utterance's start on the trace clock. With sample 16000 seen at 500 ms, a start
      // at 48000 was captured at 500 + 3000 - 1000 = 2500 ms, so a first partial at 2900 ms has a
      // latency of 400 ms.
      uint64_t captured = saturating_sub(saturating_add(origin_ms_, o.start / 16), origin_sample_ / 16);
      uint64_t latency = saturating_sub(*o.first_partial_ms, captured);
      report_.first_partial_ms_sum = saturating_add(report_.first_partial_ms_sum, latency);
      report_.first_partial_count = saturating_add(report_.first_partial_count, 1u);
      report_.first_partial_ms_max = std::max(report_.first_partial_ms_max, latency);
    }
    auto normalized = s_.normalize->run(o.raw);
    Utterance u;
    u.id = o.id;
    u.track = s_.track;
    u.attribution = Attribution::provisional(s_.track);
    u.epoch = o.epoch;
    u.raw_text = o.raw;
    u.text = normalized.text;
    u.normalize = {normalized.edits, normalized.silent_skips, normalized.degraded};
    u.samples = {o.start, end};
    u.host_ms = host;
    u.slots = slots_of(u.samples);
    if (s_.trace)
      s_.trace->write_utterance_close(
          {s_.trace->next_seq(), s_.track, o.start, e, host.end, unicode::char_count(u.text), r, o.first_partial_ms});
    // Has to be filed before any flush_repair that follows, since that searches `own_` for the
    // utterances in its window.
    own_.push(u);
    report_.utterances.push_back(u.id);
    send(FeedOutput::Kind::Utterance, std::make_shared<Utterance>(std::move(u)));
  }

  // Jumps from the current position to `a`, giving up everything between, including samples still
  // waiting in `pending_`. Does nothing when `a` is not ahead.
  void break_stream(uint64_t a, std::optional<uint64_t> mark) {
    const uint64_t d = position_;
    if (d >= a) return;
    uint64_t at = anchors_.anchor(a).value_or(0);
    // The utterance is closed first so that an earlier pending repair can still list it; that
    // repair must then go out before a new one takes its place below.
    if (open_) close(open_->end, CloseReason::StreamBreak);
    flush_repair(d);
    stream_->reset_stream();
    report_.resets = saturating_add(report_.resets, 1u);
    log::info(kTarget, "the meeting ASR stream was deliberately broken",
              {{"track", stem()}, {"backlog_samples", a - d}, {"reset_count", report_.resets}});
    ++epoch_;
    // The reset stream counts from 0 again, so base and position both become the new start.
    base_ = position_ = a;
    pending_.clear();
    held_.clear();
    report_.lost_samples += a - d;
    silence_start_.reset();
    // Counts as speech at the landing point, so the gate lets the first grains after the jump
    // through.
    last_speech_ = a;
    GapEvent gap{s_.track, GapKind::ConsumerLoss, {d, a}, true, {}, at};
    record_gap(gap);
    uint64_t margin = s_.settings.repair_margin_ms * 16;
    // Reaches back by the margin, but not past the last pause mark. With the break at 80000 and a
    // margin of 32000, a mark at 60000 gives 60000 and one at 20000 gives 48000; with no mark the
    // window starts at the break itself.
    uint64_t window_start = mark ? std::max(saturating_sub(d, margin), *mark) : d;
    pending_repair_ = PendingRepair{{d, a}, window_start, at, epoch_};
  }

  void flush_repair(uint64_t x) {
    if (!pending_repair_) return;
    PendingRepair p = *pending_repair_;
    pending_repair_.reset();
    // Ends at `x`, but no later than the margin after the gap and no earlier than the gap's end.
    // For a gap ending at 160000 and a margin of 32000, x = 170000 gives 170000, 300000 gives
    // 192000 and 100000 gives 160000.
    uint64_t window_end =
        std::min(saturating_add(p.gap.end, s_.settings.repair_margin_ms * 16), std::max(x, p.gap.end));
    RepairSpan span;
    Range window{p.window_start, window_end};
    for (size_t i : own_.covering(s_.track, window)) span.utterances.push_back(own_.utterances[i].id);
    span.gap = p.gap;
    span.window = window;
    span.at_ms = p.host_ms;
    span.epoch = p.epoch;
    span.track = s_.track;
    report_.repairs.push_back(span);
    send(FeedOutput::Kind::Repair, std::make_shared<RepairSpan>(std::move(span)));
  }

  void session_pause(uint64_t from, uint64_t to) {
    // Audio that was received but not fed falls into the pause, because `pending_` is cleared
    // below.
    from = std::min(from, position_);
    if (from >= to) return;
    uint64_t at = anchors_.anchor(from).value_or(0);
    if (open_) close(std::max(open_->end, from), CloseReason::SessionPause);
    flush_repair(from);
    pending_.clear();
    // The position only moves forward: a range already fed leaves it where it is.
    if (to > position_) {
      // The stream is not reset by a pause, so `base_` moves by the same distance as `position_`
      // to keep later offsets right.
      base_ = saturating_add(base_, to - position_);
      position_ = to;
    }
    report_.lost_samples += to - from;
    silence_start_.reset();
    last_speech_ = to;
    record_gap(GapEvent{s_.track, GapKind::Paused, {from, to}, false, {{from, to}}, at});
  }

  // Decodes none of the batch's audio. It still takes the anchors and pauses from it, so host
  // times and pause gaps stay exact, and breaks the stream up to the furthest sample known.
  void skip_ahead(const std::vector<FeedInput>& batch) {
    std::optional<uint64_t> mark;
    for (const auto& in : batch)
      if (auto* m = std::get_if<PauseMark>(&in.item); m && m->sample <= position_)
        mark = std::max(mark.value_or(0), m->sample);
    if (!mark) mark = usable_mark();
    uint64_t furthest = pending_end();
    // Only the first break gets the mark; a later one in the same batch starts its repair window
    // at its own gap.
    auto take_mark = [&] { return std::exchange(mark, std::nullopt); };
    for (const auto& in : batch) {
      if (auto* c = std::get_if<StampedChunk>(&in.item)) {
        add_anchor(*c);
        if (!origin_set_) {
          set_origin(c->start_sample);
          furthest = c->start_sample;
        }
        furthest = std::max(furthest, c->end_sample());
      } else if (auto* p = std::get_if<FeedInput::Paused>(&in.item)) {
        // Breaking before the pause is handled records the skipped audio as consumer loss, apart
        // from the pause's own gap.
        if (origin_set_) break_stream(furthest, take_mark());
        else set_origin(p->range.start);
        session_pause(p->range.start, p->range.end);
        furthest = position_;
      } else if (auto* d = std::get_if<FeedInput::Dropped>(&in.item)) {
        if (!origin_set_) {
          set_origin(d->range.start);
          furthest = d->range.start;
        }
        furthest = std::max(furthest, d->range.end);
      }
    }
    if (origin_set_) break_stream(furthest, take_mark());
  }

  // Feeds the last partial grain past the gate, finalises the stream, adds any text that only the
  // final transcript has, then closes and flushes. A failure on the way still delivers the open
  // utterance and the pending repair.
  void end_of_input() {
    auto fail_at_end = [&](std::string text) {
      if (open_) close(std::max(open_->end, position_), CloseReason::Stop);
      flush_repair(position_);
      report_.end = {FeedEnd::Kind::StreamFailed, std::move(text)};
    };
    if (!pending_.empty()) {
      auto updates = asr::feed_split(*stream_, pending_, kGrain);
      if (!updates) return fail_at_end(updates.error().to_string());
      position_ += pending_.size();
      report_.fed_samples += pending_.size();
      pending_.clear();
      // Applied without sending partials, as the finished utterance follows directly.
      for (const auto& u : *updates) apply(u);
    }
    auto wait0 = stream_->stream_queue_wait();
    auto t0 = Clock::now();
    auto final_result = stream_->finalize_stream();
    if (!final_result) return fail_at_end(final_result.error().to_string());
    report_.decode_wall_ms += ms_since(t0);
    account_engine(wait0, stream_->stream_paired_grains());
    auto check = finalize_prefix_check(held_, final_result->text);
    report_.finalize_note = check.note;
    // Has to happen before close, which moves the raw text out of `open_`.
    if (!check.tail.empty() && open_) open_->raw += check.tail;
    if (open_) close(std::max(open_->end, position_), CloseReason::Stop);
    flush_repair(position_);
    report_.end = {FeedEnd::Kind::Finished, {}};
  }

  void record_gap(const GapEvent& gap) {
    report_.gaps.push_back(gap);
    send(FeedOutput::Kind::Gap, std::make_shared<GapEvent>(gap));
  }

  template <typename P>
  void send(FeedOutput::Kind kind, std::shared_ptr<P> payload) {
    // After one failed send nothing more is tried, but the feed goes on so that its report is
    // complete.
    if (output_gone_) return;
    if (!out_.send_blocking(FeedOutput{kind, std::move(payload)})) {
      output_gone_ = true;
      log::warn(kTarget, "the meeting ASR fan-out has no receiver; the feed continues and reports",
                {{"track", stem()}});
    }
  }

  AsrFeedReport build() {
    report_.anchors = anchors_.points;
    report_.epoch = epoch_;
    report_.end_sample = position_;
    report_.first_sample = anchors_.points.empty() ? position_ : anchors_.points.front().sample;
    std::vector<uint64_t> sorted = latencies_;
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t l : sorted) report_.latency_ms_sum = saturating_add(report_.latency_ms_sum, l);
    report_.latency_ms_max = sorted.empty() ? 0 : sorted.back();
    if (!sorted.empty()) {
      // Integer ceiling, turned into an index by the minus one: 10 values give k = 9 and
      // sorted[8], 11 give k = 10, and a single value gives k = 1.
      size_t k = (9 * sorted.size() + 9) / 10;  // ceil(0.9 n)
      report_.latency_ms_p90 = sorted[k - 1];
    }
    report_.latency_count = static_cast<uint32_t>(std::min<size_t>(sorted.size(), UINT32_MAX));
    return report_;
  }

  AsrFeedSetup s_;
  const rt::Sender<FeedOutput>& out_;
  std::unique_ptr<asr::StreamingAsrEngine> stream_;
  std::unique_ptr<asr::VadEngine> gate_;
  std::vector<float> gate_context_;
  bool origin_set_ = false;
  uint64_t origin_sample_ = 0, origin_ms_ = 0;
  // `position_` is the first track sample not yet fed, withheld or skipped; `base_` is where the
  // stream's sample count 0 would lie on the track.
  uint64_t position_ = 0, base_ = 0;
  // Received audio that starts at `position_`.
  std::vector<float> pending_;
  std::string held_;
  uint32_t epoch_ = 0;
  std::optional<OpenUtterance> open_;
  std::optional<uint64_t> last_mark_;
  std::optional<PendingRepair> pending_repair_;
  TrackAnchors anchors_;
  UtteranceSet own_;
  uint64_t last_speech_ = 0;
  // Position of the first grain withheld in the current silence; empty while the gate is open.
  std::optional<uint64_t> silence_start_;
  uint64_t paired_ = 0;
  std::vector<uint64_t> latencies_;
  Clock::time_point batch_received_;
  AsrBatchFilter filter_;
  bool output_gone_ = false;
  AsrFeedReport report_;
};

// Text split on Unicode whitespace, joined with single spaces, lower-cased.
std::string comparable(std::string_view text) {
  std::string joined, word;
  for (auto sc : unicode::scalars(text)) {
    if (unicode::is_white_space(sc.value)) {
      if (!word.empty()) {
        if (!joined.empty()) joined.push_back(' ');
        joined += word;
        word.clear();
      }
      continue;
    }
    word.append(text.substr(sc.offset, sc.length));
  }
  if (!word.empty()) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return unicode::to_lower(joined);
}

std::string_view trim_leading_white(std::string_view s) {
  for (auto sc : unicode::scalars(s))
    if (!unicode::is_white_space(sc.value)) return s.substr(sc.offset);
  // Reached when the text is empty or all white space.
  return {};
}

}  // namespace

// Returns what the final transcript `f` adds to the text `h` already held: "hello wor" against
// "hello world" gives "ld". A note is set only when the two disagree. An empty `h` makes the whole
// of `f` the tail.
PrefixCheck finalize_prefix_check(std::string_view h, std::string_view f) {
  if (f.substr(0, h.size()) == h) return {std::string(f.substr(h.size())), std::nullopt};
  // An engine may drop leading white space from its final text: held " good day" against "good day
  // all" still matches and leaves " all".
  std::string_view lead_trimmed = trim_leading_white(h);
  if (f.substr(0, lead_trimmed.size()) == lead_trimmed)
    return {std::string(f.substr(lead_trimmed.size())), std::nullopt};
  // Longest common prefix, whole characters only.
  size_t p = 0;
  auto hs = unicode::scalars(h);
  auto fs = unicode::scalars(f);
  for (auto a = hs.begin(), b = fs.begin(); a != hs.end() && b != fs.end(); ++a, ++b) {
    if ((*a).length != (*b).length || h.substr((*a).offset, (*a).length) != f.substr((*b).offset, (*b).length)) break;
    // Advances by whole characters, so the cut never splits a multi-byte one.
    p = (*b).offset + (*b).length;
  }
  std::string_view r = f.substr(p);
  const size_t chars = unicode::char_count(h);
  std::string_view trimmed = unicode::trim_white_space(h);
  // Held "good day" against "Good day to all" shares no prefix, yet the remainder contains the
  // held text once case and spacing are levelled. Adding it would say the words twice, so the tail
  // is empty.
  if (!trimmed.empty() && comparable(r).find(comparable(trimmed)) != std::string::npos)
    return {std::string(),
            fmt::format("finalize_stream disagreed with the {} characters this feed already held and its remainder "
                        "repeats the transcript; the tail was dropped rather than duplicated",
                        chars)};
  // Held "the cat sat" against "the cap is red" shares "the ca", so the tail is "p is red".
  return {std::string(r),
          fmt::format("finalize_stream did not begin with the {} characters this feed already held; kept the longest "
                      "common prefix",
                      chars)};
}

AsrFeedReport run_track_asr(AsrFeedSetup setup, const rt::Receiver<FeedInput>& input,
                            const rt::Sender<FeedOutput>& output) {
  return Feed(std::move(setup), output).run(input);
}

Result<rt::JoinHandle<AsrFeedReport>, Error> spawn_track_asr(AsrFeedSetup setup, rt::Receiver<FeedInput> input,
                                                             rt::Sender<FeedOutput> output) {
  // Built before `setup` is moved into the thread. The track stem comes last in the name, which
  // the test stall matches by suffix.
  std::string name = "dravo-meeting-asr-" + std::string(track_stem(setup.track));
  return spawn_thread(name, [setup = std::move(setup), input = std::move(input), output = std::move(output)]() mutable {
    auto report = run_track_asr(std::move(setup), input, output);
    { auto gone = std::move(output); }
    // The sender has been destroyed by now, so the feed no longer keeps the output channel open
    // while its report is handed over.
    return report;
  });
}

// Recognises the window afresh on a stream of its own, with no gate and no shared feed state. Read
// and stream errors are returned; audio that cannot be had is listed in the outcome instead.
Result<RepairOutcome, RepairSpanError> repair_span(const RepairSpan& span, const SpoolReader& spool,
                                                   asr::SharedStreamingModel& model,
                                                   const normalize::NormalizeStage& normalize) {
  auto samples = spool.read_range(span.track, span.window.start, span.window.end);
  if (!samples) return Err(RepairSpanError::spool(samples.error()));
  RepairOutcome out;
  out.read = samples->size();
  // The spool may hold less than was asked for, so the range follows what was read. For a window
  // of 0 to 32000 with 24000 read, 24000 to 32000 is listed below as unrecoverable.
  out.samples = {span.window.start, span.window.start + out.read};
  if (const auto& m = spool.manifest()) {
    if (const auto* t = m->track(span.track))
      for (const auto& g : t->gaps) {
        // Clips the recorded gap to the samples read; one that lies outside comes out with its
        // start at or past its end and is dropped.
        Range cut{std::max(g.range.start, out.samples.start), std::min(g.range.end, out.samples.end)};
        if (!cut.empty()) out.unrecoverable.push_back(cut);
      }
  }
  if (out.samples.end < span.window.end) out.unrecoverable.push_back({out.samples.end, span.window.end});
  auto stream = model.open_stream();
  if (!stream) return Err(RepairSpanError::stream(model.model_id() + ": the stream could not be opened"));
  stream->reset_stream();
  std::string held;
  for (size_t at = 0; at < samples->size(); at += kGrain) {
    size_t n = std::min<size_t>(kGrain, samples->size() - at);
    auto updates = asr::feed_split(*stream, std::span<const float>(samples->data() + at, n), kGrain);
    if (!updates) return Err(RepairSpanError::stream(updates.error().to_string()));
    for (const auto& u : *updates) held += u.text;
  }
  auto final_result = stream->finalize_stream();
  if (!final_result) return Err(RepairSpanError::stream(final_result.error().to_string()));
  auto check = finalize_prefix_check(held, final_result->text);
  out.note = check.note;
  // The prefix check returns only the addition, so the held text must be put in front of it.
  out.raw_text = held + check.tail;
  auto normalized = normalize.run(out.raw_text);
  out.text = normalized.text;
  out.normalize = {normalized.edits, normalized.silent_skips, normalized.degraded};
  return out;
}

}  // namespace dravo::meeting
