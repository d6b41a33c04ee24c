// The session's run loop between the start and the stop sequence: every `tick` it drains
// the inbox, collects the ends of tracks, counts a sleep of the computer as paused time,
// enforces the duration cap with its ending-soon warnings, watches the recognition feeds
// and the system audio, and handles at most one command. Also the note drain.
#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/meeting/session/session_state.h"

namespace dravo::meeting::detail {
namespace {

// The system track is slot 1 and the microphone slot 0. `slots_`, `ends_.recorded` and the feed
// array are all indexed this way, so the order must stay the same in each of them.
size_t index_of(SpoolTrack t) { return t == SpoolTrack::System ? 1 : 0; }

// Lets the watchdogs tell a silent system track once per meeting: an outcome already in the report
// stops the silence check from running again.
bool holds_silent(const std::vector<MeetingOutcome>& outcomes) {
  for (const auto& o : outcomes)
    if (std::holds_alternative<MeetingOutcome::SystemAudioSilent>(o.value)) return true;
  return false;
}

}  // namespace

// A plain atomic add would wrap near the maximum, so the sum is saturated and stored by
// compare-exchange. A failed exchange reloads `v`, and the addition is then redone on the fresh
// value, so an addition from another thread is not lost.
void Session::add_paused(uint64_t d) {
  uint64_t v = paused_total_->load();
  while (!paused_total_->compare_exchange_weak(v, saturating_add(v, d))) {
  }
}

// Goes together with `add_paused`, with the same amount: one takes the span out of the active
// time, the other moves the tracks' activity times along, so that paused time does not look like a
// stalled feed or a silent track.
void Session::shift_times(uint64_t d) {
  for (auto& slot : slots_) shift_activity(*slot.activity, d);
}

void Session::sleep_accounting(uint64_t now) {
  // `tick` gives the length of a gap only when the time since the last turn is long enough to be a
  // sleep. A step of 30,000 ms is taken as paused in full, while one of 29,999 ms stays active
  // time.
  if (uint64_t gap = time_.tick(now); gap > 0) {
    add_paused(gap);
    shift_times(gap);
  }
}

void Session::run_loop() {
  while (turn()) {
  }
}

// Each path that returns false has set `stop_cause_` first, so whoever leaves the loop finds a
// cause.
bool Session::turn() {
  // Notes come first because a salvage note sets the stop cause, and the turn must then end before
  // it checks or waits for anything else.
  drain_notes();
  if (stop_cause_) return false;
  if (meter_) meter_->tick();
  collect_track_ends();
  const uint64_t now = clock_->mono_ms();
  // Must run before the cap check: otherwise the hours of a sleep would count as active time and
  // could end the meeting at its cap.
  sleep_accounting(now);

  const auto& t = config_.timings;
  const uint64_t cap = static_cast<uint64_t>(t.duration_cap.count());
  if (active_ms() >= cap) {
    stop_cause_ = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::DurationCap}};
    return false;
  }
  // Reached only below the cap, so a warning does not announce zero time left.
  if (auto remaining = time_.ending_soon(now, cap, static_cast<uint64_t>(t.ending_soon_lead.count())))
    bus_->publish({SessionEvent::EndingSoon{*remaining}});

  // A paused meeting is expected to deliver nothing, so its feeds and its silence are not judged.
  if (!time_.paused()) {
    watchdogs(now);
    if (stop_cause_) return false;
  }

  // This is the loop's only wait, and it lasts at most one `tick`. A timeout is the normal quiet
  // turn and keeps the loop going; a disconnected channel means that no sender is left to stop the
  // meeting, so it completes as stopped.
  auto c = commands_.recv_timeout(t.tick);
  if (!c) {
    if (c.error().kind == rt::RecvTimeoutError::Kind::Disconnected) {
      stop_cause_ = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::Stopped}};
      return false;
    }
    return true;
  }
  return command(*c);
}

// Drains each track's report channel without waiting, then records the ends in slot order. A slot
// without a report channel is skipped.
void Session::collect_track_ends() {
  std::vector<std::pair<size_t, FanReport>> taken;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].reports) continue;
    while (auto r = slots_[i].reports->try_recv()) taken.emplace_back(i, std::move(*r));
  }
  for (auto& [i, fan] : taken) record_track_end(report_, outcomes_, ends_, i, fan, active_ms());
}

void Session::watchdogs(uint64_t now) {
  const auto& t = config_.timings;
  const uint64_t active = active_ms();
  // Once stopping has begun the feeds are no longer judged; the silence check below still runs.
  if (!flags_.stopping->load()) {
    std::array<FeedSlot, 2> feeds;
    for (size_t i = 0; i < slots_.size(); ++i) {
      TrackSlot& slot = slots_[i];
      feeds[i].ended = ends_.recorded[i];
      feeds[i].end_feed = slot.end_feed->load();
      // A track that has no feed counts as gone, just like one whose feed has finished.
      feeds[i].feed_gone = !slot.feed || slot.feed->is_finished();
      feeds[i].waiting = slot.wait.waiting(*slot.activity);
      feeds[i].last_delivery_ms = slot.activity->last_asr_delivery_ms.load();
    }
    if (auto verdict = check_feeds(feeds, now, active, static_cast<uint64_t>(t.asr_watchdog.count()))) {
      TrackSlot& slot = slots_[index_of(verdict->track)];
      // A feed that is alive but over its budget ends the feeds of both tracks. One that is gone
      // ends only its own, so the other track is still recognised. The stored `end_feed` flag is
      // part of what `check_feeds` sees on the next turn.
      if (verdict->end_all) {
        log::warn(
            kTarget, "a meeting ASR feed did not consume audio within its watchdog budget",
            {{"track", track_word(verdict->track)}, {"budget_ms", static_cast<uint64_t>(t.asr_watchdog.count())}});
        for (auto& s : slots_) s.end_feed->store(true);
      } else {
        slot.end_feed->store(true);  // its feed is gone: nothing more to hand it
      }
      outcomes_.record_new(MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason::asr_stalled(verdict->track)}});
    }
  }
  if (stop_cause_) return;

  if (!holds_silent(report_.outcomes) && !ends_.recorded[1]) {
    if (auto since = system_silence(*slots_[1].activity, *slots_[0].activity, now, active,
                                    static_cast<uint64_t>(t.silence_window.count()),
                                    static_cast<uint64_t>(t.silence_grace.count()))) {
      // Permission is asked for only after silence was found, since a revoked permission can look
      // like a quiet system. Without a permission callback the silence is just recorded and the
      // meeting goes on.
      if (config_.permission && !config_.permission()) {
        stop_cause_ =
            MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::PermissionRevoked}}};
        return;
      }
      outcomes_.record(MeetingOutcome{MeetingOutcome::SystemAudioSilent{*since}});
    }
  }
  if (stop_cause_) return;
  // With both tracks ended there is nothing left to record, so the meeting completes as if
  // stopped.
  if (ends_.recorded[0] && ends_.recorded[1])
    stop_cause_ = MeetingOutcome{MeetingOutcome::Completed{CompletionReason::Stopped}};
}

// False when the command ends the loop.
bool Session::command(SessionCommand c) {
  auto completed = [this](CompletionReason r) { stop_cause_ = MeetingOutcome{MeetingOutcome::Completed{r}}; };
  switch (c) {
    case SessionCommand::StopStopped: completed(CompletionReason::Stopped); return false;
    case SessionCommand::StopDurationCap: completed(CompletionReason::DurationCap); return false;
    case SessionCommand::StopSystemSleep:
      completed(CompletionReason::SystemSleep);
      // `Woke` completes with the same reason but leaves this flag unset, so the two stay
      // distinguishable.
      stopped_for_sleep_ = true;
      return false;
    case SessionCommand::Pause: {
      // A second pause is ignored and must not restart the running one, or the time paused so far
      // would be lost.
      if (flags_.stopping->load() || time_.paused()) return true;
      const uint64_t now = clock_->mono_ms();
      time_.pause(now);
      flags_.pauses->begin(now);
      // Set after the pause has begun in `pauses`, so a thread that sees the flag finds the pause
      // already there.
      flags_.paused->store(true);
      publish_phase(MeetingPhase::Paused);
      return true;
    }
    case SessionCommand::Resume: {
      const uint64_t now = clock_->mono_ms();
      // Gives the length of the pause, or nothing when the meeting is not paused, in which case no
      // phase is published.
      auto d = time_.resume(now);
      if (!d) return true;
      flags_.pauses->end(now);
      add_paused(*d);
      shift_times(*d);
      flags_.paused->store(false);
      publish_phase(MeetingPhase::Recording);
      return true;
    }
    case SessionCommand::Woke:
      // The sleep is taken out of the active time before the meeting ends, so its reported length
      // does not include it.
      sleep_accounting(clock_->mono_ms());
      completed(CompletionReason::SystemSleep);
      return false;
  }
  return true;
}

void Session::drain_notes() {
  while (auto note = inbox_.try_recv()) {
    std::visit(
        [this](auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, SessionNote::Gaps>) {
            std::vector<std::pair<uint64_t, GapEvent>> rows;
            for (auto& gap : n.gaps) {
              // Numbers the rows across the whole session. The retry below sends the same `rows`,
              // so it keeps the same numbers.
              ++gap_counter_;
              ++report_.gap_count;
              bus_->publish({SessionEvent::Gap{std::make_shared<const GapEvent>(gap)}});
              rows.emplace_back(gap_counter_, gap);
            }
            // Leaves only the visitor; the drain goes on with the next note.
            if (rows.empty()) return;
            if (auto w = config_.store->write_gaps(config_.meeting_id, rows); !w) {
              log::error(kTarget, "the gap rows could not be written",
                         {{"track", track_word(n.track)}, {"error", w.error().to_string()}});
              (void)config_.store->write_gaps(config_.meeting_id, rows);
            }
          } else if constexpr (std::is_same_v<N, SessionNote::SpoolLost>) {
            outcomes_.spool_lost(n.active_ms);
          } else if constexpr (std::is_same_v<N, SessionNote::ConsumerLoss>) {
            // `add` returns the track's running total, so three losses of 16,000 samples end up as
            // one outcome with a count of 3 and 48,000 samples.
            outcomes_.asr_behind(losses_.add(n.track, n.samples));
          } else if constexpr (std::is_same_v<N, RepairSpan>) {
            repairs_.push_back(std::move(n));
          } else if constexpr (std::is_same_v<N, SessionNote::SpeakerReady>) {
            milestone("speaker_ready");
          } else if constexpr (std::is_same_v<N, SessionNote::SalvageTranscript>) {
            if (!salvage_) salvage_ = std::move(n.text);
            // Keeps the cause that stood before the first refusal, because the next statement
            // overwrites it. Without the flag a second salvage note would save `StorageFailed` as
            // the earlier cause.
            if (!rows_refused_) cause_before_rows_ = stop_cause_;
            rows_refused_ = true;
            stop_cause_ =
                MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::StorageFailed}}};
          }
        },
        note->note);
  }
}

}  // namespace dravo::meeting::detail
