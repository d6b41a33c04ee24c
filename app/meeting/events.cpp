/*
 * Turns one meeting's session events into JSON events for the windows, tray updates and desktop
 * notices. A Forwarder reads the receiver on one thread, folds each event into its Live state
 * first and then sends a view built from that state, so the order inside each handler matters. It
 * stops at the Ended event or when the channel closes, and both ways lead through common_end.
 * Hooks are optional apart from the clock, and an empty one skips its effect. The live speakers
 * are shared and locked, and events are sent after that lock is released.
 */
#include "app/meeting/events.h"

#include <limits>
#include <variant>

#include "app/meeting/meeting_payloads.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/base/time.h"
#include "core/base/unicode.h"
#include "core/meeting_records/timeline.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";
constexpr uint8_t kWarningClick = 4;
constexpr std::string_view kStoppedTitle = "Dravo: the meeting stopped recording";

// An outcome by which the meeting stopped recording on its own, in whole or on one side:
// a lost track (a microphone or the sound server gone), audio or rows that could not be
// written (a full disk), a revoked permission.
bool stops_recording(const dm::MeetingOutcome& outcome) {
  // These two count whatever their details, while an interruption counts for two of its reasons
  // only.
  if (std::holds_alternative<dm::MeetingOutcome::TrackLost>(outcome.value) ||
      std::holds_alternative<dm::MeetingOutcome::SpoolFailed>(outcome.value))
    return true;
  const auto* i = std::get_if<dm::MeetingOutcome::Interrupted>(&outcome.value);
  return i && (i->reason.kind == dm::InterruptReason::Kind::StorageFailed ||
               i->reason.kind == dm::InterruptReason::Kind::PermissionRevoked);
}

// An outcome by which the whole meeting stopped itself, not only a side or its audio.
bool stops_meeting(const dm::MeetingOutcome& outcome) {
  // Whatever passes here also passes stops_recording, and the notice logic in the outcome handler
  // relies on that.
  const auto* i = std::get_if<dm::MeetingOutcome::Interrupted>(&outcome.value);
  return i && (i->reason.kind == dm::InterruptReason::Kind::StorageFailed ||
               i->reason.kind == dm::InterruptReason::Kind::PermissionRevoked);
}

}  // namespace

std::optional<std::string_view> phase_name(uint8_t code) {
  // The index is the phase's numeric code, since the phase handler casts the enum straight to a
  // byte. Reordering either side would send wrong names.
  static constexpr std::string_view kNames[] = {"recording",   "paused", "stopping",   "repairing",
                                                "compressing", "notes",  "finalizing", "ended"};
  // Code 7 is the last with a name. From 8 on there is none, and the phase view then writes a null
  // phase.
  if (code >= std::size(kNames)) return std::nullopt;
  return kNames[code];
}

std::string phase_view_json(const PhaseView& v) {
  json::Writer w;
  w.begin_object();
  w.key("meetingId").value(v.meeting_id);
  w.key("phase");
  if (auto name = phase_name(v.phase)) w.value(*name);
  else w.null();
  w.key("live").value(v.live);
  w.field("banner", v.banner);
  w.key("warning");
  if (v.warning) {
    w.begin_object();
    w.key("kind").value("system_audio_silent");
    w.key("short").value(kCantHearTheCall);
    w.end_object();
  } else {
    w.null();
  }
  w.field("remainingMs", v.remaining_ms);
  w.key("elapsedMs").value(v.elapsed_ms);
  w.field("notesPercent", v.notes_percent);
  w.end_object();
  return w.text();
}

// The stale partial ids come from the live state, not from the report, so the caller passes them
// in.
EndedView ended_from(const dm::MeetingReport& report, std::vector<std::string> stale_partial_ids) {
  return EndedView{report.meeting_id,         std::string(dm::meeting_copy(report.outcomes)),
                   report.salvage_transcript, report.store_settled,
                   report.duration_ms,        report.utterance_count,
                   report.gap_count,          std::move(stale_partial_ids)};
}

std::string ended_view_json(const EndedView& v) {
  json::Writer w;
  w.begin_object();
  w.key("meetingId").value(v.meeting_id);
  w.key("banner").value(v.banner);
  w.field("salvageTranscript", v.salvage_transcript);
  w.key("storeSettled").value(v.store_settled);
  w.key("durationMs").value(v.duration_ms);
  w.key("utteranceCount").value(v.utterance_count);
  w.key("gapCount").value(v.gap_count);
  w.field("stalePartialIds", v.stale_partial_ids);
  w.end_object();
  return w.text();
}

std::string start_refusal_json(const StartRefusal& r) {
  json::Writer w;
  w.begin_object();
  w.key("sentence").value(r.sentence);
  // A missing model sends the user to the models page, every other refusal can just be dismissed.
  w.key("exit").value(r.kind == StartRefusal::Kind::ModelMissing ? "models" : "dismiss");
  w.end_object();
  return w.text();
}

GapView live_gap(const dm::GapEvent& gap, uint64_t started_at_unix_ms, const dm::PausedHostTime& paused) {
  // The meeting still records: a repairable gap is pending, any other is not recovered.
  dm::MeetingRecord live;
  live.started_at_unix_ms = started_at_unix_ms;
  return gap_view(gap, live, {}, paused);
}

std::string live_gap_json(const GapView& gap) {
  json::Writer w;
  w.begin_object();
  w.key("kind").value("gap");
  w.key("gap");
  commands::write_gap(w, gap);
  w.end_object();
  return w.text();
}

std::string live_row_json(const UtteranceView& row) {
  json::Writer w;
  w.begin_object();
  w.key("kind").value("utterance");
  w.key("row");
  commands::write_utterance(w, row);
  w.end_object();
  return w.text();
}

std::string live_speaker_json(const SpeakerView& speaker) {
  json::Writer w;
  commands::write_speaker(w, speaker);
  return w.text();
}

// A failed send is logged and not returned, so one lost event does not stop the forwarder or the
// settling that follows.
void emit_event(const EventSink& sink, std::string_view event, std::string payload) {
  if (!sink) return;
  auto sent = sink(event, std::move(payload));
  if (!sent) log::warn(kTarget, "failed to emit a meeting event", {{"event", event}, {"err", sent.error()}});
}

namespace {

// Follows a single meeting. It borrows the hooks, which must outlive it, and its own members need
// no lock because one thread uses them.
class Forwarder {
 public:
  // live_ is built from h_ and id_, so both must stay declared above it. It reads id_ because
  // meeting_id has already been moved from.
  Forwarder(ForwarderHooks& hooks, std::string meeting_id, uint64_t started_at)
      : h_(hooks),
        id_(std::move(meeting_id)),
        started_at_(started_at),
        live_(started_at, h_.live_speakers ? h_.live_speakers(id_) : nullptr) {}

  void run(rt::Receiver<dm::SessionEvent>& rx) {
    auto deadline = h_.now() + h_.quiet_tick;
    for (;;) {
      // Waits for the earlier of two times: the next quiet tick, or the moment a held stop notice
      // is due.
      auto got = rx.recv_until(held_ ? std::min(deadline, held_->due) : deadline);
      if (!got) {
        if (got.error().kind == rt::RecvTimeoutError::Kind::Disconnected) break;
        if (held_ && h_.now() >= held_->due) post_held();
        // Waking for the held notice leaves the tick's deadline alone, so the tray is still
        // refreshed on time.
        if (h_.now() < deadline) continue;
        // A whole tick without events has passed, so the tray gets the phase again with a newer
        // elapsed time.
        post_tray();
        deadline = h_.now() + h_.quiet_tick;
        continue;
      }
      deadline = h_.now() + h_.quiet_tick;
      // Events that keep arriving can prevent the wait from timing out, so a due notice is checked
      // for here as well.
      if (held_ && h_.now() >= held_->due) post_held();
      if (auto* end = std::get_if<dm::SessionEvent::Ended>(&got->event)) {
        // A notice still waiting goes out before the end is announced, without serving its
        // remaining delay.
        post_held();
        ended(*end->report);
        break;
      }
      std::visit([this](auto& e) { on(e); }, got->event);
    }
    // Does nothing after a normal end. It matters when the channel closed while a notice was still
    // held.
    post_held();
    common_end();
  }

 private:
  uint64_t wall_now() const { return h_.now_unix_ms ? h_.now_unix_ms() : unix_ms_now(); }

  PhaseView view() const {
    PhaseView v;
    v.meeting_id = id_;
    v.phase = live_.phase_code();
    v.live = !live_.ended();
    v.banner = live_.banner();
    v.warning = live_.warning();
    v.remaining_ms = live_.remaining_ms();
    v.elapsed_ms = live_.elapsed(wall_now(), h_.now());
    return v;
  }
  void emit_phase() { emit_event(h_.events, "meeting-phase", phase_view_json(view())); }
  void post_tray() {
    uint8_t code = live_.phase_code();
    // The ended phase is not posted to the tray, which common_end sets to idle instead.
    if (code >= static_cast<uint8_t>(dm::MeetingPhase::Ended) || !h_.tray_phase) return;
    h_.tray_phase(code, live_.elapsed(wall_now(), h_.now()));
  }

  void on(const dm::SessionEvent::Phase& p) {
    // The state changes first, because the view sent next is read from it.
    live_.phase(static_cast<uint8_t>(p.phase), h_.now());
    emit_phase();
    post_tray();
  }
  void on(const dm::SessionEvent::Outcome& o) {
    bool first_warning = live_.outcome(o.outcome);
    emit_phase();
    // With the window closed the banner goes unseen: the first stop of the recording
    // also says so on the desktop, once per meeting; a meeting that then stops itself
    // altogether says that too, in a notice that replaces the first.
    // A stop that follows the first one at once (the audio, then the rows, on a full
    // disk) is told in one notice, the whole stop's: the first waits a moment for it.
    const bool whole = stops_meeting(o.outcome);
    // Suppose a spool failure arrives and its notice is held. If a storage failure follows before
    // it is due, it overwrites the held text and one notice goes out. If it comes later, the first
    // notice has gone and a second follows. A further lost track adds nothing, and nor does any
    // stop after a whole one.
    if (stops_recording(o.outcome) && (!stop_noticed_ || (whole && !meeting_stop_noticed_))) {
      stop_noticed_ = true;
      meeting_stop_noticed_ = whole;
      held_ = HeldNotice{std::string(dm::outcome_copy(o.outcome)), h_.now() + h_.stop_notice_settle};
      // No larger stop can follow this one, so there is nothing to wait for.
      if (whole) post_held();
    }
    // What follows runs for the outcome that first raised the warning, so a repeat does not alert
    // the user again.
    if (!first_warning) return;
    if (h_.tray_warning && !h_.tray_warning(kCantHearTheCall))
      log::warn("dravo_app::tray", "could not post a tray update", {{"err", "the main thread is gone"}});
    if (h_.notices)
      h_.notices->emit_notification(dravo::hotkey::Notice{"", "Dravo: " + unicode::to_lower(kCantHearTheCall),
                                                          std::string(dm::outcome_copy(o.outcome)), kWarningClick,
                                                          "meeting-warning"});
  }
  void on(const dm::SessionEvent::Utterance& u) {
    std::string payload;
    // The payload is built inside the callback, where the speaker order is at hand, and sent once
    // the call has returned.
    auto row = live_.row(*u.utterance, [&](const dm::SpeakerOrder& order) {
      payload = live_row_json(transcript_row(*u.utterance, {}, order, origin_for(*u.utterance)));
    });
    emit_event(h_.events, "meeting-transcript", std::move(payload));
    // A speaker released by this row is sent after it, so the window has the line before the
    // speaker's update.
    if (row.released) speaker(std::move(*row.released));
  }
  void on(const dm::SessionEvent::Partial& p) {
    std::string payload;
    UtteranceView view;
    {
      // The lock covers reading the speaker order. The JSON and the send come after it is
      // released.
      auto& speakers = *live_.speakers();
      std::lock_guard lock(speakers.mu);
      view = transcript_row(*p.utterance, {}, speakers.order(), origin_for(*p.utterance));
    }
    view.partial = true;
    payload = live_row_json(view);
    // The id is noted in the live state, from which ended() later takes the partials that went
    // stale.
    live_.row_partial(p.utterance->id.to_string());
    emit_event(h_.events, "meeting-transcript", std::move(payload));
  }
  void on(const dm::SessionEvent::Speaker& s) { speaker(*s.row); }
  void on(const dm::SessionEvent::Gap& g) {
    // A pause's gap is shown where the pause began; the lines after it leave it out.
    emit_event(h_.events, "meeting-transcript", live_gap_json(live_gap(*g.gap, started_at_, paused_)));
    paused_.add(*g.gap);
  }
  // The start a line's time counts from, so that its time leaves out the pauses before
  // it, as the clock does (the row's end stays its start plus the line's own length).
  uint64_t origin_for(const dm::Utterance& u) const { return started_at_ + paused_.before(u.host_ms.start); }
  void on(const dm::SessionEvent::EndingSoon& e) {
    live_.set_remaining_ms(e.remaining_ms);
    emit_phase();
  }
  // The loop handles the end itself before visiting, but std::visit needs an overload for every
  // alternative.
  void on(const dm::SessionEvent::Ended&) {}

  // Safe to repeat: the held notice is cleared before sending, so a second call finds nothing.
  void post_held() {
    if (!held_) return;
    std::string body = std::move(held_->body);
    held_.reset();
    if (h_.notices)
      h_.notices->emit_notification(
          dravo::hotkey::Notice{"", std::string(kStoppedTitle), std::move(body), kWarningClick, "meeting-stopped"});
  }

  // Works in two locked steps with the voiceprint count between them. The first may yield nothing
  // to show, and then no event is sent. The second reads the speaker order afresh, so the payload
  // reflects any change made in between.
  void speaker(dm::SpeakerAssignment row) {
    auto& speakers = *live_.speakers();
    std::optional<dm::SpeakerAssignment> shown;
    {
      std::lock_guard lock(speakers.mu);
      shown = speakers.speaker(std::move(row));
    }
    if (!shown) return;
    // The speaker store is read outside the live speakers' lock.
    uint32_t voiceprints = h_.voiceprint_count ? h_.voiceprint_count(*shown) : 0;
    std::string payload;
    {
      std::lock_guard lock(speakers.mu);
      payload = live_speaker_json(
          speaker_row(*shown, speakers.order(), live_.turns().turns(*shown, speakers.order()), voiceprints));
    }
    emit_event(h_.events, "meeting-speakers", std::move(payload));
  }

  // The live state ends before the phase is sent, so that view already says the meeting is not
  // live. Settling comes last, so the windows hear of the end without waiting for it.
  void ended(const dm::MeetingReport& report) {
    if (h_.end_live_speakers) h_.end_live_speakers(id_);
    live_.end(h_.now());
    emit_phase();
    emit_event(h_.events, "meeting-ended", ended_view_json(ended_from(report, live_.take_stale_partials())));
    if (h_.settle) h_.settle(report);
  }

  void common_end() {
    if (h_.clear_live_meeting) h_.clear_live_meeting(id_);
    // While a notes pass is in flight the tray is left as it is, not set to idle.
    bool notes_running = h_.notes_in_flight && h_.notes_in_flight();
    if (!notes_running && h_.tray_idle) h_.tray_idle();
    // Not ended (the bus went away): the meeting is cleared all the same, so the last
    // phase must not claim it is live.
    PhaseView last = view();
    last.live = false;
    emit_event(h_.events, "meeting-phase", phase_view_json(last));
    if (h_.overlay_idle) h_.overlay_idle();
  }

  ForwarderHooks& h_;
  std::string id_;
  uint64_t started_at_;
  dm::PausedHostTime paused_;
  Live live_;
  bool stop_noticed_ = false;
  bool meeting_stop_noticed_ = false;
  struct HeldNotice {
    std::string body;
    std::chrono::steady_clock::time_point due;
  };
  std::optional<HeldNotice> held_;
};

}  // namespace

// The hooks are taken by value so that they live here for the whole run, as the forwarder keeps a
// reference to them.
void run_forwarder(ForwarderHooks hooks, std::string meeting_id, uint64_t started_at_unix_ms,
                   rt::Receiver<dm::SessionEvent> events) {
  Forwarder forwarder(hooks, std::move(meeting_id), started_at_unix_ms);
  forwarder.run(events);
}

std::optional<rt::JoinHandle<void>> spawn_forwarder(ForwarderHooks hooks, std::string meeting_id,
                                                    uint64_t started_at_unix_ms,
                                                    rt::Receiver<dm::SessionEvent> events) {
  // The thread owns the hooks, the id and the receiver. The lambda is mutable because it moves
  // them on into the run.
  auto thread = spawn_thread("dravo-meeting-events", [hooks = std::move(hooks), id = std::move(meeting_id),
                                                      started_at_unix_ms, rx = std::move(events)]() mutable {
    run_forwarder(std::move(hooks), std::move(id), started_at_unix_ms, std::move(rx));
  });
  if (!thread) {
    log::warn(kTarget, "could not spawn the meeting event forwarder; this session's events will not reach a window",
              {{"err", thread.error().to_string()}});
    // An empty result tells the caller that no thread is running, so there is nothing to join.
    return std::nullopt;
  }
  return std::move(*thread);
}

}  // namespace dravo::app::meeting
