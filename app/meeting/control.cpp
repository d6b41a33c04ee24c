/*
 * Carries a start request through stages with growing cleanup: before the drafts are taken a
 * refusal just returns, after that it puts the drafts back, and once the notes pass is cancelled
 * it also asks for that pass again. Two local lambdas hold this cleanup, so a new failure path
 * must use the one for its stage. After MeetingState::begin accepts the session nothing refuses,
 * and the forwarder, tray and overlay are set up. Pause, resume and stop look up the handle
 * installed there and do nothing while it is empty.
 */
#include "app/meeting/control.h"

#include <chrono>

#include "core/base/log.h"
#include "core/base/time.h"
#include "core/base/ulid.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";

StartRefusal other(std::string_view sentence) { return StartRefusal{std::string(sentence), StartRefusal::Kind::Other}; }

// Each refusal of start_meeting_now ends here, directly or through its lambdas, so a refused start
// logs one warning with the sentence it returns.
Status<StartRefusal> refuse(StartRefusal refusal) {
  log::warn(kTarget, "meeting start refused", {{"sentence", refusal.sentence}});
  return Err(std::move(refusal));
}

}  // namespace

std::string_view trigger_name(MeetingTrigger trigger) {
  switch (trigger) {
    case MeetingTrigger::Window: return "window";
    case MeetingTrigger::Tray: return "tray";
    case MeetingTrigger::Chord: return "chord";
    case MeetingTrigger::Calendar: return "calendar";
    case MeetingTrigger::Scheduled: return "scheduled";
  }
  return "window";
}

// Used both for the checks start_meeting_now makes itself and for the session's own answer, so the
// same cause reads the same at either point. A value outside the enumerators gets the
// already-recording sentence.
StartRefusal refused(SessionRefusal refusal) {
  switch (refusal) {
    case SessionRefusal::RemovingData: return other("Dravo is removing your data. Try again when it has finished.");
    case SessionRefusal::MeetingActive: return other(kAlreadyRecording);
    case SessionRefusal::DictationActive: return other("A dictation is in progress. Try again in a moment.");
    case SessionRefusal::TranscriptionBusy: return other("Transcription is busy. Try again in a moment.");
  }
  return other(kAlreadyRecording);
}

Result<dm::MeetingSession, SessionRefusal> MeetingStartEnv::start_session(dm::MeetingConfig config) const {
  return dm::MeetingSession::start(std::move(config));
}

uint64_t MeetingStartEnv::now_unix_ms() const { return unix_ms_now(); }

std::string MeetingStartEnv::new_meeting_id() const { return new_ulid_string(); }

Status<StartRefusal> start_meeting_now(const MeetingStartEnv& env, MeetingTrigger trigger,
                                       std::optional<dm::MeetingInvite> invite) {
  const auto state = env.state();
  if (!state) return refuse(other(kMeetingsUnavailable));
  if (state->handle()) return refuse(other(kAlreadyRecording));
  // Taken before the slower steps below, and the same value goes to the config, the forwarder and
  // the overlay, so their elapsed times share one origin.
  const uint64_t started_at = env.now_unix_ms();
  if (env.wiping()) return refuse(refused(SessionRefusal::RemovingData));
  // The checks the session would refuse on, made before anything changes.
  if (env.capture_busy()) return refuse(refused(SessionRefusal::MeetingActive));
  if (env.dictation_in_flight()) return refuse(refused(SessionRefusal::DictationActive));

  // From here the drafts are held by this call, so each later refusal has to go through fail or
  // the user's text and project would be lost.
  MeetingState::Drafts drafts = state->take_drafts();
  auto fail = [&](StartRefusal refusal) {
    state->restore_draft(drafts);
    return refuse(std::move(refusal));
  };
  auto store = state->meeting_store();
  if (!store) return fail(other(store.error()));
  auto model = env.resolve_model();
  // The kind is chosen by comparing the error text with kModelMissing, so resolve_model must
  // return that exact sentence for ModelMissing to result; another text is shown as it is, with
  // kind Other.
  if (!model)
    return fail(StartRefusal{
        model.error(), model.error() == kModelMissing ? StartRefusal::Kind::ModelMissing : StartRefusal::Kind::Other});
  if (!env.dictation_available()) return fail(other(kTranscriptionUnavailable));

  // Nothing left that refuses before the session: now the notes pass may stop.
  env.cancel_notes_pass();
  // Wraps fail: the pass is asked for again first, then the drafts go back. Every refusal below
  // the cancel uses it.
  auto fail_after_cancel = [&](StartRefusal refusal) {
    env.resume_notes_pass();
    return fail(std::move(refusal));
  };

  std::string meeting_id = env.new_meeting_id();

  // One channel per track: the sending ends go to the tapped opener, the receiving ends to the
  // level pump.
  auto [mic_tx, mic_rx] = capture::make_channel<capture::LevelTick>(kLevelTapTicks);
  auto [sys_tx, sys_rx] = capture::make_channel<capture::LevelTick>(kLevelTapTicks);
  auto inner = env.capture_opener();
  if (!inner) return fail_after_cancel(other(kTranscriptionUnavailable));
  auto opener = std::make_shared<TappedTrackOpener>(TrackLevelTaps{std::move(mic_tx), std::move(sys_tx)}, inner);
  LevelPumpSpec pump_spec;
  pump_spec.sink = env.events();
  pump_spec.taps.emplace_back(MeetingTrack::Microphone, std::move(mic_rx));
  pump_spec.taps.emplace_back(MeetingTrack::System, std::move(sys_rx));
  pump_spec.device_key =
      [weak = std::weak_ptr<TappedTrackOpener>(opener)](MeetingTrack track) -> std::optional<std::string> {
    auto o = weak.lock();
    if (!o) return std::nullopt;
    auto input = track == MeetingTrack::System ? o->resolved_output() : o->resolved_input();
    if (!input) return std::nullopt;
    return opened_device(*input);
  };
  // Running before the session exists, so both failure paths below stop it explicitly.
  auto pump = std::make_shared<LevelPump>(LevelPump::start(std::move(pump_spec)));

  dm::MeetingConfig config;
  // Comes first so that the assignments below win over whatever it sets for the same fields.
  env.fill_config(config);
  config.meeting_id = meeting_id;
  config.started_at_unix_ms = started_at;
  config.context = drafts.context;  // the drafts stay for a restore
  config.project = drafts.project;
  // A project draft wins over the series' project. The invite has to be read here, because
  // start_from takes it by move a few lines down.
  if (!config.project && invite) config.project = env.series_project(*invite);
  config.opener = opener;
  config.model = *model;
  config.store = *store;
  config.refusal.reset();
  config.start_from(trigger, std::move(invite));
  config.notes_state = env.initial_notes_state();

  auto session = env.start_session(std::move(config));
  if (!session) {
    pump->stop();
    return fail_after_cancel(refused(session.error()));
  }
  auto owned = std::make_shared<dm::MeetingSession>(std::move(*session));
  auto handle = std::make_shared<const SessionHandle>(owned->handle());
  StartedSession started;
  started.session = owned;
  started.handle = handle;
  started.meeting_id = meeting_id;
  started.opener = opener;
  // Weak, because the callback is stored beside the session and should not extend its life; once
  // the session is gone it does nothing.
  started.stop_and_join = [weak = std::weak_ptr<dm::MeetingSession>(owned)] {
    if (auto s = weak.lock()) (void)s->stop();
  };
  started.live_speakers = std::make_shared<LiveSpeakers>();
  // Subscribed before begin, so the stream already exists when the session becomes visible to
  // other callers.
  auto events = handle->subscribe();
  // The handle was checked empty at the top, but another start can have installed its session
  // since then; begin decides which one stands.
  if (auto begun = state->begin(std::move(started)); !begun) {
    pump->stop();
    return fail_after_cancel(other(kAlreadyRecording));
  }
  state->set_session_levels(pump);
  (void)spawn_forwarder(env.forwarder_hooks(), meeting_id, started_at, std::move(events));
  env.set_tray_status(MeetingTrayStatus::recording(0));
  env.show_overlay(started_at);
  env.withdraw_calendar_prompt();
  log::info(kTarget, "meeting started", {{"meeting_id", meeting_id}, {"trigger", trigger_name(trigger)}});
  return {};
}

namespace {

// Success means the command was handed over, not that the session has acted on it. The local
// handle keeps its object alive during the send even if the state drops it meanwhile.
Status<std::string> send_to_live(const MeetingState* state, dm::SessionCommand command, std::string_view logged) {
  if (!state) return Err(std::string(kMeetingsUnavailable));
  auto handle = state->handle();
  if (!handle) return Err(std::string(kNoMeeting));
  handle->send(command);
  log::info(kTarget, logged, {{"meeting_id", handle->meeting_id()}});
  return {};
}

}  // namespace

Status<std::string> pause_meeting(const MeetingState* state) {
  return send_to_live(state, dm::SessionCommand::Pause, "meeting pause requested");
}

Status<std::string> resume_meeting(const MeetingState* state) {
  return send_to_live(state, dm::SessionCommand::Resume, "meeting resume requested");
}

std::shared_ptr<const SessionHandle> stop_meeting_for(const MeetingState* state, StopReason reason) {
  if (!state) return nullptr;
  auto handle = state->handle();
  if (!handle) return nullptr;
  handle->stop(reason);
  // Indexed by the reason's numeric value, so the order here has to match the enumerators; the
  // modulo keeps the index inside the table.
  static constexpr std::string_view kReasons[] = {"stopped", "duration_cap", "system_sleep"};
  log::info(kTarget, "meeting stop requested",
            {{"meeting_id", handle->meeting_id()}, {"reason", kReasons[static_cast<size_t>(reason) % 3]}});
  return handle;
}

Status<std::string> stop_meeting(const MeetingState* state) {
  // Checked separately because stop_meeting_for returns null both without a state and without a
  // meeting, and the two need different sentences.
  if (!state) return Err(std::string(kMeetingsUnavailable));
  if (!stop_meeting_for(state, StopReason::Stopped)) return Err(std::string(kNoMeeting));
  return {};
}

std::optional<MeetingTrayStatus> session_tray_status(uint8_t phase, uint64_t elapsed_ms) {
  switch (phase) {
    case 0: return MeetingTrayStatus::recording(elapsed_ms);
    case 1: return MeetingTrayStatus::paused(elapsed_ms);
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return MeetingTrayStatus::finishing(std::nullopt);
    default: return std::nullopt;
  }
}

std::optional<uint32_t> notes_percent(uint32_t done, uint32_t total) {
  if (total == 0) return std::nullopt;
  // Widened to 64 bits before multiplying, since done * 100 can exceed 32 bits. The division
  // rounds down: 2 of 3 gives 66, and 5 of 4 gives 125, which is capped to 100.
  uint64_t percent = uint64_t{done} * 100 / total;
  return static_cast<uint32_t>(percent > 100 ? 100 : percent);
}

}  // namespace dravo::app::meeting
