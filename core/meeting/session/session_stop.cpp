// The stop sequence: winds every worker down within its budget, seals the meeting row
// as soon as the store caught up (the seal latch opens then), waits out a stop for the
// computer's sleep, collects the workers' reports, runs the post-stop passes (repairs,
// refine, compress, finalize), records the final outcome, releases the capture and runs
// the voices pass. Nothing here fails the meeting: failures are logged and recorded.

#include "core/base/log.h"
#include "core/base/oneshot.h"
#include "core/base/saturating.h"
#include "core/meeting/base/deadline.h"
#include "core/meeting/session/repair_pass.h"
#include "core/meeting/session/session_seal.h"
#include "core/meeting/session/session_state.h"
#include "core/meeting/session/session_thread.h"
#include "core/meeting/spool/compress.h"
#include "core/meeting/tracks/lease_keeper.h"
#include "core/pipeline_runner/reports/redact.h"

namespace dravo::meeting::detail {
namespace {

uint64_t ms_of(std::chrono::milliseconds d) { return static_cast<uint64_t>(d.count()); }

bool is_unavailable(const MeetingOutcome& o) {
  auto* i = std::get_if<MeetingOutcome::Interrupted>(&o.value);
  return i && i->reason.kind == InterruptReason::Kind::AsrUnavailable;
}

// Sample counts become milliseconds at 16 samples each: 48000 fed samples give 3000 ms. The
// division drops a remainder of up to 15 samples.
TrackAsrStats stats_of(const AsrFeedReport& r) {
  TrackAsrStats s;
  s.track = r.track;
  s.audio_ms = r.fed_samples / 16;
  s.decode_wall_ms = r.decode_wall_ms;
  s.backlog_peak_samples = r.backlog_peak_samples;
  s.resets = r.resets;
  s.partials = r.partials;
  s.gated_ms = r.gated_samples / 16;
  s.gated_stretches = r.gated_stretches;
  s.gate_resets = r.gate_resets;
  s.first_partial_ms_sum = r.first_partial_ms_sum;
  s.first_partial_count = r.first_partial_count;
  s.first_partial_ms_max = r.first_partial_ms_max;
  s.lock_wait_ms = r.lock_wait_ms;
  s.latency_ms_sum = r.latency_ms_sum;
  s.latency_count = r.latency_count;
  s.latency_ms_p90 = r.latency_ms_p90;
  s.latency_ms_max = r.latency_ms_max;
  return s;
}

}  // namespace

// Up to the seal, the waits share one deadline; after it, each join has a budget of its own. The
// order matters throughout: later steps read what earlier ones leave in `report_`, the slots and
// `stop_cause_`.
void Session::finish() {
  const auto& t = config_.timings;
  publish_phase(MeetingPhase::Stopping);
  flags_.stopping->store(true);
  // A stop during a pause ends the pause first, so that its length is accounted for before the
  // durations are taken below.
  if (time_.paused()) {
    const uint64_t now = clock_->mono_ms();
    if (auto d = time_.resume(now)) add_paused(*d);
    flags_.pauses->end(now);
    flags_.paused->store(false);
  }
  // Both tracks are told to stop before anything is torn down, so they wind down side by side
  // instead of one after the other.
  for (auto& slot : slots_) {
    if (slot.stop_tx) (void)slot.stop_tx->try_send(true);
    slot.end_feed->store(true);
  }
  // Lets go of the session's own ends of the workers' inputs, which would otherwise hold those
  // inputs open while the joins below wait.
  for (auto& slot : slots_) {
    slot.feed_tx.reset();
    slot.consumers.clear();
  }

  // Read once and used for both durations, so the time spent draining is not counted as meeting
  // time. The host clock gives the end time for the row, the monotonic clock the intervals.
  const uint64_t stop_mono = clock_->mono_ms();
  const uint64_t ended_at = clock_->host_ms();
  const uint64_t seal_deadline = stop_mono + ms_of(t.seal_drain);
  // What remains of the shared seal budget, never below zero. With a `seal_drain` of 2000 ms, a
  // first spool writer that takes 1500 ms leaves 500 ms for the second writer and the flush reply
  // together.
  auto left = [&] { return saturating_sub(seal_deadline, clock_->mono_ms()); };

  // The flush is asked for before the spool writers are waited on, so the store catches up during
  // that wait. Without a control channel, or if the request cannot be sent, there is no reply to
  // wait for.
  std::optional<rt::OneshotReceiver<bool>> reply;
  if (writer_control_) {
    auto [tx, rx] = rt::oneshot<bool>();
    if (writer_control_->try_send(FlushRequest{std::move(tx)})) reply = std::move(rx);
    writer_control_.reset();
  }

  size_t spools_closed = 0;
  for (auto& slot : slots_) {
    if (!slot.spool_writer) continue;
    auto writer = std::move(*slot.spool_writer);
    slot.spool_writer.reset();
    auto done = SpoolWriter::finish(std::move(writer), std::chrono::milliseconds(left()));
    if (done) {
      ++spools_closed;
    } else if (done.error().kind() == SpoolError::Kind::StopTimeout) {
      // The writer is still busy with its file, so its handle is kept; `compress_pass` must join
      // it before touching that track's audio.
      still_writing_.push_back({slot.track, done.error().take_writer()});
    }
  }

  bool rows_committed = true;
  if (reply) {
    for (;;) {
      // Waits in slices of at most 10 ms so that the session's inbox keeps being drained
      // meanwhile. With nothing left of the budget it still looks once, with a zero timeout,
      // before giving up.
      uint64_t remaining = left();
      auto answer = reply->recv_timeout(std::chrono::milliseconds(std::min<uint64_t>(remaining, 10)));
      if (answer || answer.error().kind == rt::OneshotError::Kind::SenderDropped) break;
      drain_notes();
      if (left() == 0) {
        rows_committed = false;
        break;
      }
    }
  }

  report_.duration_ms = time_.active_ms(stop_mono);
  report_.paused_ms = time_.paused_ms(stop_mono);
  report_.ended_at_unix_ms = ended_at;

  // A first version of the row, written early so that the meeting counts as ended while the passes
  // still run. `finalize_pass` writes the final state and the audio tracks later.
  auto sealed = config_.store->update_meeting(config_.meeting_id, [&](MeetingRecord& row) {
    row.state = sealed_state(stop_cause_);
    row.duration_ms = report_.duration_ms;
    row.ended_at_unix_ms = ended_at;
  });
  if (!sealed) log::error(kTarget, "the meeting row could not be sealed", {{"error", sealed.error().to_string()}});
  // Opened even when the row update failed; whoever waits on the latch would otherwise be held up
  // by a store error.
  seal_->set();
  log::info(kTarget, "the meeting is sealed",
            {{"seal_ms", saturating_sub(clock_->mono_ms(), stop_mono)},
             {"spools_closed", spools_closed},
             {"rows_committed", rows_committed}});

  // Closed before the sleep wait, while the PostStop meter starts after it, so the parked time
  // falls into neither phase.
  if (meter_) {
    report_.resources.push_back(meter_->close());
    meter_.reset();
  }

  if (stopped_for_sleep_) {
    const uint64_t parked_from = clock_->mono_ms();
    const uint64_t until = parked_from + ms_of(t.sleep_park);
    bool woke = false;
    // The remaining time is worked out again on each turn, so other commands are swallowed without
    // extending the wait: with a `sleep_park` of 60000 ms, one arriving after 20000 ms leaves
    // 40000 ms. A timeout or a closed command channel ends the wait as well.
    for (;;) {
      uint64_t now = clock_->mono_ms();
      if (now >= until) break;
      auto c = commands_.recv_timeout(std::chrono::milliseconds(until - now));
      if (!c) break;
      if (*c == SessionCommand::Woke) {
        woke = true;
        break;
      }
    }
    const uint64_t parked = saturating_sub(clock_->mono_ms(), parked_from);
    add_paused(parked);
    log::info(kTarget, "the sleep stop's wait ended; finishing the meeting", {{"woke", woke}, {"parked_ms", parked}});
  }

  meter_.emplace(resources::PhaseMeter::start(ResourcePhase::PostStop, sampler_));
  // The joins follow the data: the tracks' fan-outs first, then the feeds and speaker workers they
  // supply, then the store writer that takes in the results. Draining the writer earlier could
  // miss lines still on their way.
  track_ends();
  drain_notes();
  join_feeds();
  join_speakers();
  drain_store_writer();
  drain_notes();

  // Repairs come first because they need the model, which `pass` drops before the other passes,
  // and the spool audio, which compress then works on. Finalize comes last since it records the
  // tracks compress produced.
  pass("repairs", MeetingPhase::Repairing, &Session::repairs_pass);
  pass("refine", MeetingPhase::Repairing, &Session::refine_pass);
  pass("compress", MeetingPhase::Compressing, &Session::compress_pass);
  pass("finalize", MeetingPhase::Finalizing, &Session::finalize_pass);

  if (meter_) {
    report_.resources.push_back(meter_->close());
    meter_.reset();
  }
  if (auto app = sampler_->app()) report_.rss_settled_mb = app->rss_mib;
  // Closed this late because `drain_store_writer` may have put an earlier stop cause back.
  outcomes_.close(stop_cause_);
  // The meeting mark comes down before the voices pass, so `check_start` no longer refuses a new
  // meeting on its account while that pass runs.
  release_capture();
  voices_pass();
}

// A report gets three chances: a wait on its channel, the join of the track's thread, and one more
// look afterwards. The same budget bounds the wait and the join, so with a `fan_out_join` of 1000
// ms a silent track can take about 2000 ms, and two of them 4000 ms. A track already recorded
// skips the wait but is still joined.
void Session::track_ends() {
  const uint64_t budget = ms_of(config_.timings.fan_out_join);
  for (size_t i = 0; i < slots_.size(); ++i) {
    TrackSlot& slot = slots_[i];
    bool check = false;
    if (!ends_.recorded[i] && slot.reports) {
      auto r = slot.reports->recv_timeout(config_.timings.fan_out_join);
      if (r) record_track_end(report_, outcomes_, ends_, i, *r, active_ms());
    }
    if (!ends_.recorded[i] && slot.thread) {
      log::debug(kTarget, "the meeting fan-out report has not arrived; waiting for its bounded join",
                 {{"track", track_word(slot.track)}});
      check = true;
    }
    if (slot.thread) {
      auto thread = std::move(*slot.thread);
      slot.thread.reset();
      (void)join_within(std::move(thread), *clock_, budget);
    }
    // The thread may have sent its report between the end of the first wait and the end of the
    // join, so the channel is read once more before the track is recorded as lost.
    if (check && !ends_.recorded[i]) {
      std::optional<FanReport> late;
      if (slot.reports)
        if (auto r = slot.reports->try_recv()) late = std::move(*r);
      if (late) {
        record_track_end(report_, outcomes_, ends_, i, *late, active_ms());
      } else {
        log::error(kTarget,
                   "the meeting fan-out report is still missing after the bounded join; continuing the stop "
                   "sequence without it",
                   {{"track", track_word(slot.track)}});
        outcomes_.record(MeetingOutcome{MeetingOutcome::TrackLost{slot.track, active_ms()}});
      }
    }
  }
}

// Both feeds share one deadline, so the second gets what the first left over. The results are
// gathered before they are evaluated, which keeps logging and recording out of the drain time.
void Session::join_feeds() {
  const uint64_t limit = ms_of(config_.timings.asr_drain_limit);
  Deadline deadline(*clock_, limit);
  std::vector<std::pair<size_t, JoinOutcome<AsrFeedReport>>> results;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].feed) continue;
    auto feed = std::move(*slots_[i].feed);
    slots_[i].feed.reset();
    results.emplace_back(i, join_until(std::move(feed), deadline));
  }
  std::vector<rt::JoinHandle<AsrFeedReport>> cut;
  for (auto& [i, out] : results) {
    TrackSlot& slot = slots_[i];
    if (auto* joined = std::get_if<JoinOutcome<AsrFeedReport>::Joined>(&out.result)) {
      const AsrFeedReport& r = joined->value;
      slot.anchors.points = r.anchors;
      // Takes the larger count rather than the sum, so resets already noted are not counted twice:
      // 3 on hand and 5 reported give 5. `tail` adds the two tracks together.
      feed_resets_[i] = std::max<uint64_t>(feed_resets_[i], r.resets);
      report_.asr_stats.push_back(stats_of(r));
      if (r.end.kind == FeedEnd::Kind::StreamUnavailable && report_.engine_id) {
        MeetingOutcome unavailable{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::AsrUnavailable}}};
        // Both feeds can end this way, so the outcome is left out when the report already lists
        // one. The stop cause is passed on for updating either way.
        bool present = false;
        for (const auto& o : report_.outcomes) present = present || is_unavailable(o);
        if (!present) outcomes_.record(unavailable);
        interrupt_for_unavailable_asr(stop_cause_);
      }
    } else if (auto* timed = std::get_if<JoinOutcome<AsrFeedReport>::TimedOut>(&out.result)) {
      log::warn(kTarget,
                "an ASR feed was still decoding at the stop's drain limit and is cut off; the end of this track's "
                "transcript is missing and its repairs are skipped",
                {{"track", track_word(slot.track)}, {"limit_ms", limit}});
      // Read by `repairs_pass`, which treats the track as unfinished.
      report_.feed_cut_off[i] = true;
      cut.push_back(std::move(timed->handle));
    }
  }
  flags_.cut_off->store(true);

  // The keeper gets its own reference to the flag next to the handles of the feeds still decoding.
  // If it takes them on, clearing the flag is its task; if not, the session keeps the flag in
  // `lease_back_` and `pass` clears it once repairs no longer need the engine.
  auto lease = claim_.hand_off_lease();
  const bool held = static_cast<bool>(lease);
  lease_handed_on_ = keep_lease_if_needed(held, {std::move(cut), lease, config_.orphans});
  if (!lease_handed_on_) lease_back_ = std::move(lease);

  if (model_) {
    // Read here because the model is dropped right after the repairs. Path segments in the
    // fallback's detail are redacted before the text enters the report.
    AsrEngineReport engine = model_->engine_report();
    if (engine.fallback) engine.fallback->detail = pipeline_runner::redact_path_segments(engine.fallback->detail);
    report_.asr_engine = std::move(engine);
  }

  for (auto& slot : slots_) {
    if (!slot.boundary) continue;
    auto watch = std::move(*slot.boundary);
    slot.boundary.reset();
    (void)join_within(std::move(watch), *clock_, ms_of(config_.timings.boundary_join));
  }
}

// Unlike the feeds, each worker gets the full budget for itself. A worker that panicked or timed
// out leaves no report, so it reaches the outcomes through a reason text built below.
void Session::join_speakers() {
  if (!lane_) return;
  std::vector<SpoolTrack> panicked, timed_out;
  auto workers = std::move(speaker_workers_);
  speaker_workers_.clear();
  for (auto& [track, handle] : workers) {
    auto out = join_within(std::move(handle), *clock_, ms_of(config_.timings.speaker_join_budget));
    if (auto* joined = std::get_if<JoinOutcome<SpeakerWorkerReport>::Joined>(&out.result)) {
      const auto& r = joined->value;
      log::info(kTarget, "the speaker worker ended",
                {{"track", track_word(track)},
                 {"spans", r.spans},
                 {"tracks", r.tracks},
                 {"dropped_spans", r.dropped},
                 {"unavailable", r.unavailable.has_value()}});
      // Moved after the log line, which still reads the report through `r`.
      speaker_reports_.push_back(std::move(joined->value));
    } else if (out.timed_out()) {
      log::warn(kTarget,
                "the speaker worker did not finish inside its join budget; detaching it, and this track keeps its "
                "live labels",
                {{"track", track_word(track)}, {"budget_ms", ms_of(config_.timings.speaker_join_budget)}});
      timed_out.push_back(track);
    } else {
      panicked.push_back(track);
    }
  }
  std::vector<std::string> reasons;
  for (const auto& r : speaker_reports_)
    if (r.unavailable) reasons.push_back(*r.unavailable);
  for (auto t : panicked) reasons.push_back("the speaker worker for " + std::string(track_word(t)) + " panicked");
  for (auto t : timed_out)
    reasons.push_back("the speaker worker for " + std::string(track_word(t)) + " did not finish in time");
  // With several new reasons the last one stays in `lane_reason_`: an unavailable microphone
  // worker followed by a timed-out system worker leaves the timeout text. Any value there keeps
  // `refine_pass` from calling the speakers settled.
  for (auto& reason : reasons) {
    if (outcomes_.record_new(MeetingOutcome{MeetingOutcome::SpeakerUnavailable{reason}})) lane_reason_ = reason;
  }
}

// Waits for the writer's report, then for its thread, and looks for a late report after the join.
// The two waits each get the full budget.
void Session::drain_store_writer() {
  const auto budget = config_.timings.store_drain;
  if (!writer_reports_) return;
  std::optional<StoreWriterReport> got;
  if (auto r = writer_reports_->recv_timeout(budget)) got = std::move(*r);
  bool joined = false;
  if (writer_) {
    auto writer = std::move(*writer_);
    writer_.reset();
    joined = join_within(std::move(writer), *clock_, ms_of(budget)).joined();
  }
  if (!got)
    if (auto r = writer_reports_->try_recv()) got = std::move(*r);
  if (got) {
    report_.utterance_count = got->utterances;
    // The writer's notes came before its report: a refusal it told is in the inbox.
    drain_notes();
    // The writer's last word on a failed store holds every line it was handed, the
    // ones after its first failure too: the transcript the user is left to copy.
    if (got->store_failed) {
      salvage_ = got->transcript;
    } else if (rows_refused_) {
      // Every refused line was written once the disk had room again: nothing of the
      // transcript is lost, so the meeting no longer says so; it stopped for its
      // refusal, and ends as it would have without it.
      salvage_.reset();
      stop_cause_ = cause_before_rows_;
    }
  }
  // A report alone is not enough: until the thread is joined it might still be writing.
  // `repairs_pass` hands this on to the repair run, which works on the same rows.
  store_settled_ = got.has_value() && joined;
  if (!store_settled_) log::error(kTarget, "the meeting store writer did not drain in time");
  report_.store_settled = store_settled_;
  writer_reports_.reset();
}

// Wraps a pass with its phase event, wall time and meter tick. The first pass other than repairs
// also frees the engine; for the passes after it that part finds nothing left to do.
void Session::pass(std::string_view name, MeetingPhase phase, void (Session::*body)()) {
  if (name != "repairs") {
    // The session's reference to the model goes before the claim flag is cleared, so the next
    // holder of the claim does not start while this session still keeps the model.
    model_.reset();
    if (!lease_handed_on_) {
      claim_.release_lease();
      if (lease_back_) lease_back_->store(false, std::memory_order_release);
      lease_back_.reset();
    }
  }
  publish_phase(phase);
  const uint64_t from = clock_->mono_ms();
  (this->*body)();
  const uint64_t wall = saturating_sub(clock_->mono_ms(), from);
  log::info(kTarget, "a post-stop pass finished", {{"pass", name}, {"wall_ms", wall}});
  report_.post_stop_passes.push_back({std::string(name), wall});
  if (meter_) meter_->tick_now();
}

// Takes the spans out first, so they are gone even when a missing spool, model or normalizer ends
// the pass early. A track whose feed was cut off is passed as unfinished.
void Session::repairs_pass() {
  if (repairs_.empty()) return;
  auto spans = std::move(repairs_);
  repairs_.clear();
  if (!spool_ || !model_ || !config_.normalize) return;
  SpoolReader reader = SpoolReader::open(spool_->folder());
  StoreRows rows(*config_.store);
  RepairContext context{rows, config_.meeting_id, ids_, {slots_[0].anchors, slots_[1].anchors}};
  TrackPair<bool> finished{!report_.feed_cut_off[0], !report_.feed_cut_off[1]};
  auto result =
      run_repair_pass(context, spans, finished, store_settled_, spool_decoder(reader, *model_, *config_.normalize));
  report_.repairs = result.stored;
}

// Copies the state as it stands at the call, so the passes after the stop see the anchor points
// `join_feeds` took from the feed reports.
SpeakerPassContext Session::speaker_context() const {
  return {config_.meeting_id, config_.store, bus_, {slots_[0].anchors, slots_[1].anchors}, speaker_trace_};
}

void Session::refine_pass() {
  if (!lane_ || speaker_reports_.empty() || !config_.speaker_passes) return;
  refine_ = config_.speaker_passes->refine(speaker_context(), speaker_reports_);
  bool any_unavailable = false;
  for (const auto& r : speaker_reports_) any_unavailable = any_unavailable || r.unavailable.has_value();
  // Settled means that the refine ran and that no worker was unavailable, panicked or late.
  // Otherwise `tail` falls back to the workers' own track counts.
  refine_settled_ = refine_.ran && !lane_reason_ && !any_unavailable;
  // Capped before the narrowing cast: 300 speakers become 255, where the bare cast would give 44.
  if (refine_settled_) settled_count_ = static_cast<uint8_t>(std::min<uint64_t>(refine_.settled, 255));
}

void Session::compress_pass() {
  // One limit for all late writers together, not one for each.
  const uint64_t limit = 5000;
  Deadline deadline(*clock_, limit);
  std::vector<SpoolTrack> kept;
  // A writer past its finish budget ends after its final flush, sync and checkpoint;
  // once joined, nothing writes its file or manifest entry any more. One still running
  // at the deadline is detached with its handle.
  for (auto& w : still_writing_) {
    if (join_until(std::move(w.writer), deadline).timed_out()) {
      log::warn(kTarget,
                "a spool writer was still writing at the Compress pass; its PCM16 is kept as the at-rest audio",
                {{"track", track_word(w.track)}, {"limit_ms", limit}});
      // Tells `compress_spool` which tracks to leave as they are, since their writer may still be
      // changing the file.
      kept.push_back(w.track);
    }
  }
  still_writing_.clear();
  if (spool_) at_rest_ = compress_spool(spool_->folder(), spool_->manifest(), kept);
}

// Uses the end time fixed at the stop, so the passes do not push the meeting's end back. The state
// is worked out anew because the stop cause may have changed since the row was first sealed.
void Session::finalize_pass() {
  const uint64_t ended = report_.ended_at_unix_ms ? *report_.ended_at_unix_ms : clock_->host_ms();
  report_.tracks = at_rest_;
  auto written =
      seal_row(*config_.store, config_.meeting_id, at_rest_, report_.duration_ms, ended, final_state(stop_cause_));
  if (!written)
    log::error(kTarget, "the final meeting row could not be written", {{"error", written.error().to_string()}});
}

void Session::release_capture() {
  claim_.release_meeting_mark();
  if (counted_) {
    counted_ = false;
    count_live_session(-1);
  }
}

// Called directly and not through `pass`: the phase stays as it was, the meter is already closed,
// and the wall time is the one the implementation returns.
void Session::voices_pass() {
  if (!config_.speaker_passes) return;
  uint64_t wall = config_.speaker_passes->voices(speaker_context(), refine_, lane_ != nullptr);
  report_.post_stop_passes.push_back({"voices", wall});
}

// Runs after `finish`, since it sums up what the joins and passes left behind.
MeetingReport Session::tail() {
  report_.stream_rebuilds = feed_resets_[0] + feed_resets_[1];
  if (auto input = config_.opener ? config_.opener->resolved_input() : std::nullopt) {
    report_.input_rank = input->rank;
    report_.input_transport = static_cast<uint8_t>(input->transport);
  }
  if (salvage_) report_.salvage_transcript = salvage_;
  if (lane_) {
    SpeakerLaneRecord lane;
    // The first reason given by a worker itself wins; `lane_reason_` fills in when the reports
    // hold none, as after a panic or a timeout.
    for (const auto& r : speaker_reports_)
      if (r.unavailable && !lane.unavailable) lane.unavailable = r.unavailable;
    if (!lane.unavailable) lane.unavailable = lane_reason_;
    uint64_t tracks = 0;
    for (const auto& r : speaker_reports_) {
      lane.spans += r.spans;
      lane.dropped += r.dropped;
      tracks += r.tracks;
    }
    lane.settled = refine_settled_;
    report_.speaker_lane = lane;
    // Without a settled refine, the tracks' counts are added up as they are: 2 on one track and 3
    // on the other give 5, again capped at 255.
    report_.speaker_count = refine_settled_ ? settled_count_ : static_cast<uint8_t>(std::min<uint64_t>(tracks, 255));
  } else if (lane_failure_) {
    SpeakerLaneRecord lane;
    lane.unavailable = lane_failure_;
    report_.speaker_lane = lane;
  }
  // Publishes a copy of the report, so the fields above must be filled in by now; the bus is
  // closed after that because `Ended` is its last event.
  bus_->publish({SessionEvent::Ended{std::make_shared<const MeetingReport>(report_)}});
  bus_->close();
  return report_;
}

}  // namespace dravo::meeting::detail
