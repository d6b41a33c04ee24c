/*
 * Turns hotkey edges into captures: run() waits on the event channel, and handle() passes an edge
 * to the coordinator and carries out the action it returns. A countdown gives run() a deadline;
 * when it passes, tick() judges the input signal and may make an Ended edge that goes through
 * handle() like a received one. stop() and cancel() take the capture and its facts out of the
 * members, one to hand them to a collection job, the other to drop them. session_ outlives the
 * stop, because a declined press may still have to name that dictation.
 */
#include "core/hotkey/driver.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "core/base/log.h"
#include "core/base/saturating.h"
#include "core/base/ulid.h"
#include "core/base/thread.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_app::hotkey";

std::string_view verdict_name(int v) { return v == 0 ? "kept" : v == 1 ? "stale" : "no_alert"; }

}  // namespace

// Copies of a SessionFailure share one claim: once the session's copy has been told here, a later
// call with the capture record's copy finds no message and returns.
void notify_live_failure(Notifier& notifier, const OverlayContext& overlay, const std::string& trace_id,
                         SessionFailure failure) {
  const auto seen = failure.failure();
  auto message = failure.claim_notification();
  if (!message) return;
  log::error(kTarget, "live dictation failed; nothing delivered", {{"trace_id", trace_id}, {"message", *message}});
  const bool capture = seen && seen->first == SessionFailureCause::Capture;
  // The microphone body needs both the Capture cause and the prefix. "no input device: no usable
  // microphone was found" gets it; "mic unplugged" keeps the bug-report text, yet its click still
  // leads to the device settings.
  const bool no_microphone = capture && seen->second.starts_with(kNoInputDevicePrefix);
  notifier.emit_notification(
      {trace_id, "Dravo: dictation failed",
       no_microphone ? std::string(kNoMicrophoneBody)
                     : "Your dictation couldn't be completed and was not delivered. Try again, or report a bug in "
                       "Settings \u203a About if this keeps happening.",
       capture ? click::kSettingsDevices : click::kDictationHistory, "dictation-failure"});
  spawn_overlay_hide_watchdog(overlay, DictationStatePayload::failed(false));
}

HotkeyDriver::HotkeyDriver(DriverContext ctx) : ctx_(std::move(ctx)) {}

std::optional<std::string> HotkeyDriver::session_trace_id() const {
  if (!session_) return std::nullopt;
  return session_->trace_id;
}

void HotkeyDriver::handle(const HotkeyEvent& event) {
  // Checked before the coordinator sees the event, since handling it may change the state.
  // Recording without live_ means that a later stop would find nothing to collect.
  if (ctx_.coordinator->state() == CoordinatorState::Recording && !live_)
    log::error(kTarget, "the coordinator reads Recording with no capture held; a start arm exited without resyncing");
  CoordinatorAction action = CoordinatorAction::None;
  const uint64_t live_epoch = epoch();
  // Edges without an epoch pass unchecked. A stamped one must match: an Ended for epoch 1 that
  // arrives while epoch 2 records leaves the action at None, so the new recording goes on.
  if (event.epoch && *event.epoch != live_epoch) {
    log::debug(kTarget, "dropped a synthetic edge stamped for a capture session that is no longer live",
               {{"role", to_string(event.role)},
                {"edge", to_string(event.edge)},
                {"event_epoch", *event.epoch},
                {"live_epoch", live_epoch}});
  } else {
    action = ctx_.coordinator->handle_event(event);
  }
  log::info(kTarget, "hotkey edge",
            {{"role", to_string(event.role)}, {"edge", to_string(event.edge)}, {"action", to_string(action)}});

  // Without a countdown next_tick() gives no deadline, so run() stops ticking for a recording that
  // has ended.
  if (action == CoordinatorAction::StopCapture || action == CoordinatorAction::CancelCapture) countdown_.reset();
  if (action == CoordinatorAction::CancelCapture && session_) session_->failure.cancel();

  // The coordinator has already handled the edge here, so an Ended that arrives after the
  // dictation finished finds it Idle and tells the user nothing.
  if (session_ && event.epoch && event.edge == HotkeyEdge::Ended && *event.epoch == session_->epoch &&
      *event.epoch == epoch() && event.role == session_->role && ctx_.coordinator->state() != CoordinatorState::Idle) {
    if (session_->failure.failure()) reap_slot_in_background(*session_->fast_path, ctx_.background, ctx_.runtime);
    notify_live_failure(*ctx_.notifier, ctx_.overlay, session_->trace_id, session_->failure);
  }

  bool provisional = false;
  // Taken only for a cancelled Dictate edge, so that other edges leave the mark for the cancel it
  // belongs to.
  if (event.role == HotkeyRole::Dictate && event.edge == HotkeyEdge::Cancelled)
    provisional = ctx_.probe->take_pending_discard();

  switch (action) {
    case CoordinatorAction::None:
      if (event.edge == HotkeyEdge::Declined) tell_declined_press();
      if (event.edge == HotkeyEdge::DeclinedReleased) end_declined_press();
      return;
    case CoordinatorAction::StartCapture: start(event); return;
    case CoordinatorAction::StopCapture:
      if (event.edge == HotkeyEdge::Ended) ctx_.probe->request_reset();
      stop(event);
      return;
    case CoordinatorAction::CancelCapture: cancel(provisional); return;
  }
}

void HotkeyDriver::stop(const HotkeyEvent& event) {
  ctx_.cancel_shortcut->unregister_cancel();
  // The edge that ended the recording names the window the text may go to.
  if (recording_) recording_->focus_at_release = event.focus;
  const bool failed = session_ && session_->failure.failure();
  transcribing_shown_ = !failed;
  if (!failed)
    show_overlay_and_emit(ctx_.overlay,
                          DictationStatePayload::with_start(DictationStage::Transcribing, ctx_.clock->unix_ms()));
  // std::exchange leaves both members empty at once; a moved-from optional would still hold a
  // value, and holds_capture() would stay true.
  auto live = std::exchange(live_, std::nullopt);
  auto facts = std::exchange(recording_, std::nullopt);
  if (!live || !facts) {
    // No collection job starts on this path, so the coordinator must leave Processing here;
    // otherwise later holds would be declined as if a dictation were in flight.
    ctx_.coordinator->finish_processing();
    spawn_overlay_hide_watchdog(ctx_.overlay, DictationStatePayload::idle());
    return;
  }
  spawn_capture_collection(
      CollectionJob{std::move(live->capture), std::move(live->progress), std::move(*facts), ctx_.sink, ctx_.background},
      ctx_.runtime);
}

void HotkeyDriver::cancel(bool provisional) {
  ctx_.cancel_shortcut->unregister_cancel();
  spawn_overlay_hide_watchdog(ctx_.overlay, DictationStatePayload::idle());
  auto live = std::exchange(live_, std::nullopt);
  auto facts = std::exchange(recording_, std::nullopt);
  if (!live || !facts) return;
  facts->failure.cancel();
  reap_slot_in_background(*facts->fast_path, ctx_.background, ctx_.runtime);
  (void)finish_capture(*live->capture, *live->progress, true, true);
  // Read after finish_capture, so the logged count includes samples processed while the capture
  // was being stopped.
  const uint64_t processed = live->progress->load(std::memory_order_acquire);
  if (provisional)
    log::debug(kTarget, "provisional capture discarded after hold/tap resolution",
               {{"trace_id", facts->trace_id}, {"processed_samples", processed}});
  else
    log::info(kTarget, "capture cancelled by user", {{"trace_id", facts->trace_id}, {"processed_samples", processed}});
}

// A hold refused while the last dictation is still being processed records nothing:
// say so at once, on the overlay when it shows that dictation, else in a notice. A hold
// refused during a recording needs nothing: that recording hears the speech.
void HotkeyDriver::tell_declined_press() {
  if (ctx_.coordinator->state() != CoordinatorState::Processing) return;
  const std::string in_flight = session_ ? session_->trace_id : std::string();
  log::info(kTarget,
            "hold-to-talk press declined: the last dictation is still being processed, nothing records this hold",
            {{"trace_id", in_flight}, {"shown_on", transcribing_shown_ ? "overlay" : "notice"}});
  if (transcribing_shown_) {
    // Set only when the overlay tells the refusal. After a notice it stays as it was, so that
    // refusal gives the release nothing to take down.
    if (ctx_.overlay.declined_hold) ctx_.overlay.declined_hold->store(true, std::memory_order_release);
    emit_dictation_state(*ctx_.overlay.ui, DictationStatePayload::of(DictationStage::HoldDeclined));
  } else {
    notify(previous_capture_notice(false, new_ulid_string()));
  }
}

// The release of a declined press ends what the bar told, and nothing else: once the
// dictation that declined it is over, the bar goes; while it runs, its own stages go on.
void HotkeyDriver::end_declined_press() {
  // The exchange takes the flag, so a second release without a new refusal returns here.
  if (!ctx_.overlay.declined_hold || !ctx_.overlay.declined_hold->exchange(false, std::memory_order_acq_rel)) return;
  if (ctx_.coordinator->state() == CoordinatorState::Idle)
    spawn_overlay_hide_watchdog(ctx_.overlay, DictationStatePayload::idle());
}

std::optional<Clock::time_point> HotkeyDriver::next_tick() const {
  if (!countdown_) return std::nullopt;
  return countdown_->next_tick;
}

void HotkeyDriver::emit_recording(const NoSoundCountdown& c, std::optional<NoSoundView> no_sound) {
  emit_dictation_state(*ctx_.overlay.ui, DictationStatePayload::recording(c.started_at_ms, c.trigger, no_sound));
}

std::optional<HotkeyEvent> HotkeyDriver::tick() {
  if (!countdown_) return std::nullopt;
  NoSoundCountdown& c = *countdown_;
  const Clock::time_point now = ctx_.clock->now();
  const uint64_t wall_ms = ctx_.clock->unix_ms();
  // Counted from now and not from the missed deadline, so a late tick is followed by a full
  // interval and not by a burst.
  c.next_tick = now + kCountdownTick;
  // Zero means no click. Taking the value makes an answer count once, even a stale one.
  const uint64_t request = ctx_.keep_recording->exchange(0, std::memory_order_acq_rel);
  const InputSignal signal = live_ ? live_->capture->input_signal(now) : InputSignal{};
  if (request != 0) {
    const int verdict = request != c.epoch ? 1 : c.monitor.running() ? 0 : 2;
    log::info(kTarget, "keep recording clicked", {{"trace_id", c.trace_id}, {"verdict", verdict_name(verdict)}});
    // A kept recording returns before monitor.tick, so a countdown due to expire at this very tick
    // cannot still end it. The other verdicts go on to the normal tick.
    if (verdict == 0) {
      c.monitor.keep(now);
      emit_recording(c, std::nullopt);
      return std::nullopt;
    }
  }
  const NoSoundTick t = c.monitor.tick(now, signal);
  if (const auto* running = std::get_if<NoSoundRunning>(&t)) {
    const auto remaining_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(running->remaining).count());
    log::warn(kTarget, "no sound reaching Dravo; countdown running",
              {{"trace_id", c.trace_id}, {"reason", to_string(running->reason)}, {"remaining_ms", remaining_ms}});
    // The view carries an end time on the wall clock: at 1'700'000'000'000 with 4'000 ms left it
    // is 1'700'000'004'000. saturating_add keeps the sum from wrapping.
    emit_recording(c, NoSoundView{running->reason, saturating_add(wall_ms, remaining_ms), c.epoch, c.can_click});
  } else if (std::holds_alternative<NoSoundCleared>(t)) {
    log::info(kTarget, "sound reached Dravo again; no-sound alert cleared", {{"trace_id", c.trace_id}});
    emit_recording(c, std::nullopt);
  } else if (const auto* expired = std::get_if<NoSoundExpired>(&t)) {
    log::warn(kTarget, "no-sound countdown ended; stopping and delivering",
              {{"trace_id", c.trace_id}, {"reason", to_string(expired->reason)}});
    // Set before the Ended event is returned, because handling that event moves recording_ into
    // the collection job.
    if (recording_)
      recording_->auto_stop = expired->reason == NoSoundReason::Silence ? pipeline_runner::AutoStopReason::Silence
                                                                        : pipeline_runner::AutoStopReason::NoSignal;
    return HotkeyEvent{c.epoch, now, c.role, HotkeyEdge::Ended};
  }
  return std::nullopt;
}

void HotkeyDriver::run() {
  log::info(kTarget, "hotkey driver running");
  for (;;) {
    std::optional<HotkeyEvent> event;
    // Asked anew on each pass, since handling an event may have started or ended the countdown.
    if (auto deadline = next_tick()) {
      auto got = ctx_.events.recv_until(*deadline);
      if (got) {
        event = std::move(*got);
      } else if (got.error().kind == rt::RecvTimeoutError::Kind::Timeout) {
        event = tick();
        if (!event) continue;
      } else {
        return;
      }
    } else {
      event = ctx_.events.recv_blocking();
      if (!event) return;
    }
    handle(*event);
  }
}

Result<rt::JoinHandle<void>, Error> spawn_hotkey_driver(DriverContext ctx) {
  auto driver = std::make_shared<HotkeyDriver>(std::move(ctx));
  return spawn_thread("dravo-hotkey-driver", [driver] { driver->run(); });
}

}  // namespace dravo::hotkey
