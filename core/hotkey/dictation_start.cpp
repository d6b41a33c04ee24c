// The start sequence of a dictation: the checks that may refuse it, in their fixed
// order, then the capture, the live recogniser, the cancel shortcut, the countdown and
// the overlay.
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/ulid.h"
#include "core/hotkey/driver.h"

namespace dravo::hotkey {

namespace {
constexpr std::string_view kTarget = "dravo_app::hotkey";
constexpr std::string_view kFailedToStart = "Dravo: dictation failed to start";

// Whole milliseconds between two points, rounded down: 1.9 ms gives 1. A `now` that is not later
// than `from` gives 0, because a negative count cast to an unsigned type would become a huge
// number.
uint64_t ms_since(Clock::time_point from, Clock::time_point now) {
  if (now <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}
}  // namespace

// The number beside each id is its engine choice. start() compares it with 1 when it opens the
// fast path, and files it with the recording.
std::vector<CatalogueEntry> dictation_catalogue() {
  return {{"nemotron-speech-streaming-en-0.6b", 0, true}, {"parakeet-tdt-0.6b-v3-int8-prs", 1, true}};
}

// The press has already moved the coordinator to recording, so each refusal must end here;
// otherwise later presses would meet a recording that does not exist. In any state but recording
// the call changes nothing.
void HotkeyDriver::back_to_idle() { ctx_.coordinator->start_capture_failed(); }

void HotkeyDriver::notify(Notice notice) { ctx_.notifier->emit_notification(std::move(notice)); }

// Serves both meeting checks in start(): `opened` is null when the meeting was seen before the
// capture was opened, and owns the running capture when it was seen afterwards.
void HotkeyDriver::refuse_for_meeting(const std::string& trace_id, std::unique_ptr<LiveCapture> opened) {
  log::warn(kTarget, "dictation refused: a meeting is recording",
            {{"trace_id", trace_id}, {"after_capture_opened", opened != nullptr}});
  if (opened) {
    // The capture is stopped before the user is told. Whatever it collected is dropped, and only a
    // stop error is looked at, for the log.
    StopResult stopped = opened->stop_and_collect(std::chrono::nanoseconds(0), kDiscardDeadline, kDiscardDeadline);
    if (const auto* err = std::get_if<StopError>(&stopped))
      log::warn(kTarget, "the refused dictation's capture did not stop cleanly",
                {{"trace_id", trace_id}, {"error", err->message}});
  }
  notify({trace_id, "Dravo: meeting in progress",
          "Dictation is paused while a meeting records your microphone and speakers.", click::kMeetingsRecorder,
          "meeting-in-progress"});
  back_to_idle();
}

void HotkeyDriver::refuse_previous_work(const Notice& notice, bool restart_needed,
                                        std::optional<uint64_t> provisional) {
  // The notice goes out at once if a restart is needed or there is no provisional epoch. Otherwise
  // the press is noted against that epoch and the notice is left to the deferred path. A stalled
  // capture with epoch 7 is therefore told at once, and one that is still stopping normally is
  // deferred.
  if (restart_needed || !provisional) {
    notify(notice);
  } else {
    ctx_.probe->note_refused_press(*provisional);
    spawn_deferred_refusal_notice(ctx_.probe, *provisional, notice, ctx_.notifier, ctx_.notice_sleep);
  }
  back_to_idle();
}

// Runs with the coordinator already in recording and its trigger set, since the markdown flag
// below is read from that trigger. A refusal returns early and leaves the coordinator idle.
void HotkeyDriver::start(const HotkeyEvent& event) {
  // Tested before anything else, so a wipe in progress stops the start before a trace id is made,
  // settings are read or a capture is opened. This refusal is only logged.
  if (ctx_.remove_all_data->load(std::memory_order_acquire)) {
    log::warn(kTarget, "dictation refused: a remove-all-data wipe is in progress");
    back_to_idle();
    return;
  }
  const std::string trace_id = new_ulid_string();
  DictationCapture& capture = *ctx_.capture;
  if (capture.meeting_active()) {
    refuse_for_meeting(trace_id, nullptr);
    return;
  }
  // Read once, so that a refusal below and the overlay at the end act on the same epoch even if
  // the probe's answer changes in between.
  const std::optional<uint64_t> provisional = ctx_.probe->overlay_delay_epoch();
  if (capture.dictation_active()) {
    // A stalled capture counts as needing a restart, which makes refuse_previous_work tell the
    // user immediately.
    const bool stalled = capture.capture_stalled();
    log::warn(kTarget, "dictation refused while previous capture is still stopping",
              {{"trace_id", trace_id}, {"stalled", stalled}});
    refuse_previous_work(previous_capture_notice(stalled, trace_id), stalled, provisional);
    return;
  }
  LiveRecognizer& recognizer = *ctx_.recognizer;
  const bool standalone = recognizer.standalone_residency().load(std::memory_order_acquire);
  const bool shared = recognizer.shared_work_in_flight();
  // Either kind of earlier recogniser work is enough to refuse. No restart is asked for here, so
  // the notice may be deferred.
  if (standalone || shared) {
    log::warn(kTarget, "dictation refused while previous ASR work is still finishing",
              {{"trace_id", trace_id},
               {"standalone", standalone},
               {"shared", shared},
               {"provisional", provisional.has_value()}});
    refuse_previous_work(previous_capture_notice(false, trace_id), false, provisional);
    return;
  }
  const std::optional<DictationSettings> settings = ctx_.host->dictation_settings();
  if (!settings) {
    log::error(kTarget, "dictation failed to start: app settings unavailable", {{"trace_id", trace_id}});
    notify({trace_id, std::string(kFailedToStart),
            "Dravo's settings couldn't be read, so nothing was recorded. Try restarting Dravo. If this keeps "
            "happening, report a bug.",
            click::kHome, "config-unavailable"});
    back_to_idle();
    return;
  }
  if (!settings->asr_model) {
    // "Still downloading" only while it is: a failed download or a full disk says so.
    struct Refusal {
      const char* log;
      std::string_view body;
      const char* code;
    };
    // Starts as the "still arriving" case and is replaced only when the host reports a failed
    // download or a lack of space, so log line, text and code change together.
    Refusal refusal{"dictation failed to start: the dictation model is still arriving",
                    "The dictation model is still downloading, so nothing was recorded.", "dictation-model-arriving"};
    switch (ctx_.host->dictation_download_trouble()) {
      case ModelDownloadTrouble::Failed:
        refusal = {"dictation failed to start: the dictation model's download failed", kModelDownloadFailed,
                   "dictation-model-failed"};
        break;
      case ModelDownloadTrouble::NeedsSpace:
        refusal = {"dictation failed to start: the dictation model waits for disk space", kModelNeedsSpace,
                   "dictation-model-needs-space"};
        break;
      case ModelDownloadTrouble::None: break;
    }
    log::warn(kTarget, refusal.log, {{"trace_id", trace_id}});
    notify({trace_id, std::string(kFailedToStart), std::string(refusal.body), click::kSettingsModels, refusal.code});
    back_to_idle();
    return;
  }
  const std::string model_id = ctx_.host->resolve_legacy_model_id(*settings->asr_model);
  // Asks for the trigger through with(), so the read happens under the coordinator's mutex.
  const bool markdown =
      ctx_.coordinator->with([](Coordinator& c) { return c.trigger() == std::optional(HotkeyRole::Markdown); });
  std::optional<CatalogueEntry> entry;
  // The loop does not stop at a match, so if an id were listed twice the later entry would be
  // used.
  for (const auto& e : ctx_.catalogue)
    if (e.model_id == model_id) entry = e;
  // A model whose files are gone would only fail once the user has spoken.
  const char* unusable = !entry                                      ? "unknown_model"
                         : !entry->dictation                         ? "model_disabled"
                         : !ctx_.host->model_files_present(model_id) ? "model_files_missing"
                                                                     : nullptr;
  // Past this block the entry exists, is enabled for dictation and has its files, which is what
  // makes reading `entry` below valid. An id absent from the catalogue gives "unknown_model"
  // without the other two tests being run.
  if (unusable) {
    const std::string_view reason = unusable;
    log::error(kTarget, "dictation failed to start: unresolvable ASR engine",
               {{"trace_id", trace_id}, {"reason", reason}});
    notify({trace_id, std::string(kFailedToStart),
            fmt::format("The selected speech model couldn't be used ({}), so nothing was recorded. Check your speech "
                        "model in Settings \u203a Models.",
                        reason),
            click::kSettingsModels, "engine-resolution-failure"});
    back_to_idle();
    return;
  }
  const uint8_t choice = entry->engine_choice;
  // Placed after the checks above, so a press they refuse neither cancels a notes pass nor
  // prewarms a model.
  ctx_.host->cancel_notes_pass();
  ctx_.prewarmer->prewarm(model_id, choice);

  auto [levels_tx, levels_rx] = rt::channel<LevelMessage>(4);
  LiveAudioFeed feed = make_live_audio_feed();
  // One counter shared by the capture request, the fast path and the live recording.
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);

  // fetch_add returns the old value, so adding 1 gives this dictation its own number: a counter at
  // 4 becomes 5 and the epoch is 5. Callbacks that carry an older number can then be told apart.
  const uint64_t epoch = epoch_->fetch_add(1, std::memory_order_acq_rel) + 1;
  // Must be filled before the capture is requested, because the request takes the session's stop
  // flag and the reporter built on its failure record.
  session_ = Session{trace_id, SessionFailure(), std::make_shared<FastPathSlot>(), epoch, event.role};
  // A declined hold told on the bar is not told over this dictation's stages.
  if (ctx_.overlay.declined_hold) ctx_.overlay.declined_hold->store(false, std::memory_order_release);
  const SessionFailureReporter reporter(session_->failure, epoch_, epoch, event.role, ctx_.sender);

  // Holds copies of what it needs and no pointer to the driver. It sends Ended, which stops a
  // recording in both toggle modes, but only while its epoch is current: a request from epoch 5
  // does nothing once the counter reads 6.
  auto stop_request = [counter = epoch_, epoch, role = event.role, sender = ctx_.sender, clock = ctx_.clock] {
    if (counter->load(std::memory_order_acquire) != epoch) return;
    (void)sender.try_send(HotkeyEvent{epoch, clock->now(), role, HotkeyEdge::Ended});
  };
  auto opened =
      capture.start_recording(CaptureRequest{levels_tx, feed.sender, settings->input_order, progress, stop_request,
                                             session_->failure.stop_flag(), reporter.as_callback()});
  // A capture that cannot be opened is handed to the sink as a CaptureFailed record, not told by a
  // notice here. State left from an earlier recording is cleared first.
  if (!opened) {
    back_to_idle();
    live_.reset();
    recording_.reset();
    countdown_.reset();
    ctx_.sink->accept(CaptureRecord{trace_id, CaptureOutcome{CaptureFailed{opened.error()}}, std::nullopt,
                                    session_->failure, std::nullopt, ms_since(event.at, ctx_.clock->now()), markdown,
                                    ctx_.probe->recording_trigger(), choice, model_id, std::nullopt});
    return;
  }
  // Asked a second time because a meeting may have begun while the capture was being opened. The
  // capture is handed over, so the refusal can stop it.
  if (capture.meeting_active()) {
    refuse_for_meeting(trace_id, std::move(*opened));
    return;
  }
  spawn_level_tick_forwarder(ctx_.overlay.ui, std::move(levels_rx));
  // The slot is shared with the recording facts below, so the fast path can be reached from there
  // too.
  session_->fast_path->put(
      start_fast_path(choice == 1, recognizer, feed.receiver, progress, model_id, trace_id, reporter.as_callback()));
  // One reading serves both the start latency and the no-sound monitor. A press at 100 ms with the
  // capture ready at 180 ms gives a latency of 80.
  const Clock::time_point now = ctx_.clock->now();
  const uint64_t hotkey_to_start_ms = ms_since(event.at, now);
  // Registered only once the capture is running, so none of the refusals above has a shortcut to
  // take back.
  ctx_.cancel_shortcut->register_cancel(ctx_.sender, trace_id);
  const UiTrigger trigger = ctx_.probe->recording_trigger();
  const uint64_t started_at_ms = ctx_.clock->unix_ms();
  if (settings->vad_auto_stop_enabled)
    countdown_ = NoSoundCountdown{trace_id,
                                  NoSoundMonitor(now),
                                  now + kCountdownTick,
                                  epoch,
                                  started_at_ms,
                                  trigger,
                                  ctx_.host->overlay_can_click(),
                                  event.role};
  // Ownership of the capture passes to `live_` here, so `opened` must not be used afterwards.
  live_ = Live{std::move(*opened), progress};
  recording_ = RecordingFacts{trace_id, model_id, session_->failure, session_->fast_path, hotkey_to_start_ms, markdown,
                              trigger,  choice,   std::nullopt};
  // The focus comes from the press event, since it may have moved while the capture was being
  // opened.
  recording_->focus_at_start = event.focus;
  const auto stage = DictationStatePayload::recording(started_at_ms, trigger);
  // With a provisional epoch the overlay is left to the delayed path, which also gets the
  // coordinator and the probe; without one it appears at once.
  if (provisional) spawn_delayed_overlay(ctx_.overlay, ctx_.coordinator, ctx_.probe, *provisional, stage);
  else show_overlay_and_emit(ctx_.overlay, stage);
}

}  // namespace dravo::hotkey
