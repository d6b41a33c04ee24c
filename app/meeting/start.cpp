/*
 * Turns the triggers for a meeting into one start path and connects the running session back to
 * the application. start() builds a short-lived environment over the managed states and services
 * and hands it to start_meeting_now; the forwarder and settle hooks then carry phases, warnings
 * and the ended meeting's report to the tray, events, overlay and store. The meeting state is
 * looked up on each call and may be null, and optional services are tested before use. Notes
 * callbacks reuse the same tray and event route after the session is over.
 */
#include "app/meeting/start.h"

#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/meeting/notes_readiness.h"
#include "app/meeting/rows.h"
#include "app/settings/devices.h"
#include "app/state/app_state.h"
#include "asr/models.h"
#include "asr/nemotron_stream.h"
#include "asr/registry.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/capture/capture.h"
#include "core/meeting/notes/job.h"
#include "core/meeting/session/session.h"
#include "core/meeting/store/row_codec.h"

namespace dravo::app::meeting {

namespace dm = dravo::meeting;

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";

// Giving way to another meeting counts as a plain stop; only the duration cap and system sleep
// stay distinct.
StopReason core_reason(lifecycle::StopReason reason) {
  switch (reason) {
    case lifecycle::StopReason::DurationCap: return StopReason::DurationCap;
    case lifecycle::StopReason::SystemSleep: return StopReason::SystemSleep;
    case lifecycle::StopReason::Stopped:
    case lifecycle::StopReason::AnotherMeeting: break;
  }
  return StopReason::Stopped;
}

// Without a dictation side nothing can hold the activity, so null reads as false.
bool dictation_flag(const commands::DictationSide* dictation) { return dictation && dictation->holds_activity(); }

}  // namespace

Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> MeetingAsrModel::load() {
  auto loaded = asr::NemotronSession::load(folder_, model_id_);
  if (!loaded) return Err(loaded.error().to_string());
  return std::shared_ptr<asr::SharedStreamingModel>(std::move(*loaded));
}

Result<std::shared_ptr<dm::MeetingModelSource>, std::string> resolve_meeting_model() {
  // Checked first so that an incomplete model refuses the start here and never reaches
  // ensure_model_downloaded, which could otherwise hold the start up for a download.
  if (!asr::is_cached(kMeetingModelId)) return Err(std::string(kModelMissing));
  const asr::AsrModelSpec* row = asr::find_model(kMeetingModelId);
  if (!row) return Err(std::string(kModelMissing));
  auto folder = asr::ensure_model_downloaded(*row);
  if (!folder) return Err(folder.error().to_string());
  return std::shared_ptr<dm::MeetingModelSource>(
      std::make_shared<MeetingAsrModel>(std::string(kMeetingModelId), *folder));
}

std::shared_ptr<MeetingState> AppMeetingControl::state() const {
  return s_.states ? s_.states->get<MeetingState>() : nullptr;
}

void AppMeetingControl::set_tray_status(MeetingTrayStatus status) const {
  auto st = state();
  if (!st) return;
  // Stored before the callback, because the tray redraws from the stored status. Without a meeting
  // state neither step happens.
  st->store_tray_status(status);
  if (s_.tray_changed) s_.tray_changed(status);
}

namespace {

// A start over the running application: the managed states' dictation, settings and
// calendar, and the control's services.
class AppMeetingStart final : public MeetingStartEnv {
 public:
  // Looks the dictation side and app state up once, so one start works with the same objects
  // throughout. Either may stay null, and the methods below answer for that case.
  AppMeetingStart(const AppMeetingControl& control, const MeetingServices& services,
                  std::shared_ptr<MeetingState> state)
      : control_(control), s_(services), state_(std::move(state)) {
    if (s_.states) {
      dictation_ = s_.states->get<commands::DictationSide>();
      app_ = s_.states->get<AppState>();
    }
  }

  std::shared_ptr<MeetingState> state() const override { return state_; }
  bool dictation_available() const override { return dictation_ != nullptr; }
  bool wiping() const override { return dictation_ && dictation_->wiping(); }
  bool dictation_in_flight() const override { return dictation_flag(dictation_.get()); }
  bool capture_busy() const override { return capture::MEETING_ACTIVE.load(std::memory_order_acquire) != 0; }

  void cancel_notes_pass() const override {
    if (s_.states) meeting::cancel_notes_pass(*s_.states);
  }

  void resume_notes_pass() const override {
    // Uses a runner that already exists and does nothing otherwise; settle_hooks is where one is
    // ensured. The result of resuming is dropped because it must not affect the start.
    if (!state_) return;
    if (auto runner = state_->running_notes_runner()) (void)runner->resume_pending();
  }

  Result<std::shared_ptr<dm::MeetingModelSource>, std::string> resolve_model() const override {
    if (!s_.resolve_model) return Err(std::string(kModelMissing));
    return s_.resolve_model();
  }

  std::shared_ptr<dm::TrackOpener> capture_opener() const override {
    // Null tells the caller that there is no app state to take devices from. Otherwise the input
    // and output orders are read now, so a later settings change does not alter this opener.
    if (!app_) return nullptr;
    return std::make_shared<dm::CaptureTrackOpener>(settings::to_capture(app_->input_order()),
                                                    settings::to_capture(app_->output_order()));
  }

  void fill_config(dm::MeetingConfig& config) const override {
    if (app_) {
      config.retention = app_->config().meeting_audio_retention;
      config.normalize = std::make_shared<const normalize::NormalizeStage>(app_->normalize_stage());
    }
    if (dictation_) config.asr_lifecycle = dictation_->asr();
    // Captures its own shared pointer rather than `this`: the config outlives this environment,
    // and the session may ask long after the start has returned.
    config.busy = [dictation = dictation_] { return dictation_flag(dictation.get()); };
    config.orphans = dravo::OrphanGauge::create();
    config.clock = std::make_shared<dm::SystemClock>();
    // Called last, so the application's hook sees the filled config and can add to it or replace
    // values.
    if (s_.fill_config) s_.fill_config(config);
  }

  std::optional<std::string> series_project(const dm::MeetingInvite&) const override { return std::nullopt; }

  dm::NotesState initial_notes_state() const override {
    // Without managed states readiness cannot be judged, so the notes begin as Pending.
    return s_.states ? meeting::initial_notes_state(notes_readiness(*s_.states)) : dm::NotesState::Pending;
  }

  EventSink events() const override { return s_.events; }
  ForwarderHooks forwarder_hooks() const override { return control_.forwarder_hooks(); }
  void set_tray_status(MeetingTrayStatus status) const override { control_.set_tray_status(status); }

  void show_overlay(uint64_t started_at_unix_ms) const override {
    if (s_.show_overlay) s_.show_overlay(started_at_unix_ms);
  }

  void withdraw_calendar_prompt() const override {
    if (!s_.states) return;
    if (auto calendar = s_.states->get<lifecycle::CalendarControl>()) calendar->withdraw_prompt();
  }

 private:
  // Plain references: the control and its services must outlive this object. The shared pointers
  // below keep their targets alive themselves.
  const AppMeetingControl& control_;
  const MeetingServices& s_;
  std::shared_ptr<MeetingState> state_;
  std::shared_ptr<commands::DictationSide> dictation_;
  std::shared_ptr<AppState> app_;
};

}  // namespace

std::unique_ptr<MeetingStartEnv> AppMeetingControl::start_env() const {
  return std::make_unique<AppMeetingStart>(*this, s_, state());
}

// Hooks that need the meeting state are set only when there is one. They hold it by shared
// pointer, but the two tray hooks capture `this`, so the control must live as long as the hooks
// do.
ForwarderHooks AppMeetingControl::forwarder_hooks() const {
  ForwarderHooks h;
  h.events = s_.events;
  h.notices = s_.notices;
  h.tray_warning = s_.tray_warning;
  h.overlay_idle = s_.overlay_idle;
  auto st = state();
  if (st) {
    h.live_speakers = [st](const std::string& id) { return st->live_speakers(id); };
    h.end_live_speakers = [st](const std::string& id) { st->end_live_speakers(id); };
    // The session owner leaves the state here and is dropped after the state's lock:
    // a session still running is told to stop and its thread detached.
    h.clear_live_meeting = [st](const std::string& id) { (void)st->end_meeting(id); };
    h.notes_in_flight = [st] {
      auto runner = st->running_notes_runner();
      return runner && runner->in_flight().has_value();
    };
    h.tray_phase = [this](uint8_t phase, uint64_t elapsed) {
      // A phase without a tray status of its own leaves the tray as it was.
      if (auto status = session_tray_status(phase, elapsed)) set_tray_status(*status);
    };
    h.tray_idle = [this] { set_tray_status(MeetingTrayStatus::idle()); };
  }
  if (auto states = s_.states)
    h.voiceprint_count = [states](const dm::SpeakerAssignment& row) { return live_voiceprint_count(*states, row); };
  // The settle hooks are built now and kept inside this one, so the end of the meeting does not
  // need the control. Their store and runner are still looked up only when called.
  h.settle = [hooks = settle_hooks()](const dm::MeetingReport& report) { settle_ended_meeting(hooks, report); };
  return h;
}

SettleHooks AppMeetingControl::settle_hooks() const {
  SettleHooks h;
  h.notices = s_.notices;
  auto st = state();
  if (st) {
    h.meeting_store = [st] { return st->meeting_store(); };
    // Ensures a runner instead of asking for a running one, since an ended meeting may be the
    // first to need notes.
    h.notes_runner = [st] { return st->ensure_notes_runner(); };
  }
  auto dictation = s_.states ? s_.states->get<commands::DictationSide>() : nullptr;
  // The sink is taken once, here; without dictation or a sink, record_trace stays empty.
  if (auto sink = dictation ? dictation->trace_sink() : nullptr)
    h.record_trace = [sink](const dm::MeetingTrace& trace) { sink->record_meeting(trace); };
  return h;
}

namespace {

PhaseView notes_phase(const std::string& meeting_id, dm::MeetingPhase phase, std::optional<uint32_t> percent) {
  PhaseView v;
  v.meeting_id = meeting_id;
  v.phase = static_cast<uint8_t>(phase);
  // The session is over by the time notes are written, so the view must not present the meeting as
  // live.
  v.live = false;
  v.notes_percent = percent;
  return v;
}

}  // namespace

void AppMeetingControl::notes_event(const dm::notes::NotesEvent& event) const {
  // Any kind other than Started is treated as the end of the pass: it is logged, the tray goes
  // idle and the phase becomes Ended.
  const bool started = event.kind == dm::notes::NotesEvent::Kind::Started;
  if (!started)
    log::info(kTarget, "meeting notes pass finished",
              {{"meeting_id", event.meeting_id}, {"notes", dm::spelling(event.state)}});
  set_tray_status(started ? MeetingTrayStatus::finishing(std::nullopt) : MeetingTrayStatus::idle());
  emit_event(s_.events, "meeting-phase",
             phase_view_json(notes_phase(event.meeting_id, started ? dm::MeetingPhase::Notes : dm::MeetingPhase::Ended,
                                         std::nullopt)));
}

void AppMeetingControl::notes_progress(const std::string& meeting_id, uint32_t done, uint32_t total) const {
  // An absent percent is passed on as absent, to both the tray and the event, so neither shows a
  // made-up number.
  auto percent = notes_percent(done, total);
  set_tray_status(
      MeetingTrayStatus::finishing(percent ? std::optional<uint8_t>(static_cast<uint8_t>(*percent)) : std::nullopt));
  emit_event(s_.events, "meeting-phase", phase_view_json(notes_phase(meeting_id, dm::MeetingPhase::Notes, percent)));
}

Status<StartRefusal> AppMeetingControl::start(MeetingTrigger trigger, std::optional<dm::MeetingInvite> invite) {
  // The temporary environment lives until the end of this full expression, which covers the whole
  // call. Keeping a reference to it beyond that would dangle.
  return start_meeting_now(*start_env(), trigger, std::move(invite));
}

void AppMeetingControl::start_or_show_refusal(MeetingTrigger trigger, std::optional<dm::MeetingInvite> invite) {
  auto started = start(trigger, std::move(invite));
  if (started) return;
  // Sent before the window is opened, so the refusal goes out even when the Recorder cannot be
  // shown or no opener is set.
  emit_event(s_.events, "meeting-start-refused", start_refusal_json(started.error()));
  if (!s_.show_recorder) return;
  if (auto shown = s_.show_recorder(); !shown)
    log::warn(kTarget, "could not open the Recorder", {{"err", shown.error()}});
}

Status<std::string> AppMeetingControl::pause() { return pause_meeting(state().get()); }
Status<std::string> AppMeetingControl::resume() { return resume_meeting(state().get()); }
Status<std::string> AppMeetingControl::stop() { return stop_meeting(state().get()); }

bool AppMeetingControl::live() {
  auto st = state();
  return st && st->handle();
}

Status<std::string> AppMeetingControl::start_from_shortcut() {
  auto started = start(MeetingTrigger::Chord, std::nullopt);
  // Only the sentence crosses this interface; the refusal's kind is lost and emit_refusal has to
  // work it out again.
  if (!started) return Err(started.error().sentence);
  return {};
}

void AppMeetingControl::stop_by_user() { (void)stop(); }

void AppMeetingControl::emit_refusal(const std::string& refusal) {
  // Recovers the kind by comparing the whole text with kModelMissing. Adding a prefix or rewording
  // the sentence on the way would turn it into Other.
  StartRefusal r{refusal, refusal == kModelMissing ? StartRefusal::Kind::ModelMissing : StartRefusal::Kind::Other};
  emit_event(s_.events, "meeting-start-refused", start_refusal_json(r));
}

std::optional<std::string> AppMeetingControl::live_meeting() {
  auto st = state();
  return st ? st->live_meeting_id() : std::nullopt;
}

std::optional<std::string> AppMeetingControl::stop_meeting_for(lifecycle::StopReason reason) {
  // The id comes from the handle that was stopped, so the caller can pass it to wait_sealed even
  // if the state has moved on. No handle means nothing was stopped.
  auto handle = meeting::stop_meeting_for(state().get(), core_reason(reason));
  if (!handle) return std::nullopt;
  return handle->meeting_id();
}

bool AppMeetingControl::wait_sealed(const std::string& meeting_id, std::chrono::milliseconds limit) {
  auto st = state();
  auto handle = st ? st->handle() : nullptr;
  // The forwarder may already have cleared the meeting: then its row is sealed.
  if (!handle || handle->meeting_id() != meeting_id) return true;
  return handle->wait_sealed(limit);
}

void AppMeetingControl::send_woke(const std::string& meeting_id) {
  auto st = state();
  auto handle = st ? st->handle() : nullptr;
  // The id check drops a wake meant for a meeting that has since ended or been replaced.
  if (handle && handle->meeting_id() == meeting_id) handle->woke();
}

// The pointer type given to manage is the type a later get looks up, hence the casts. All three
// entries share one object, so the shortcut, sleep and start paths act on the same control.
void manage_meeting_control(commands::ManagedStates& states, std::shared_ptr<AppMeetingControl> control) {
  states.manage(control);
  states.manage(std::shared_ptr<MeetingControl>(control));
  states.manage(std::shared_ptr<lifecycle::MeetingControl>(control));
}

void start_meeting_from_tray(std::shared_ptr<AppMeetingControl> control) {
  // The start runs off the caller's thread, and the captured shared pointer keeps the control
  // alive until it is done. A thread that cannot be created is only logged; no refusal event is
  // sent.
  auto thread = spawn_thread("tray-start-meeting",
                             [control] { control->start_or_show_refusal(MeetingTrigger::Tray, std::nullopt); });
  if (!thread) log::warn(kTarget, "could not start the meeting from the tray", {{"err", thread.error().to_string()}});
}

}  // namespace dravo::app::meeting
