/*
 * Assembles the meeting control's services from the running application and registers the results
 * in the managed states. install_meeting_control must run before install_meeting_shortcut, which
 * looks the control up and gives up without it. The meeting state should be managed earlier still,
 * or the activity entry and the exit step are left out. Most callbacks look their targets up when
 * called, so they follow what is registered later.
 */
#include "app/meeting/start_app.h"

#include "app/base/application.h"
#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/hotkey/bindings.h"
#include "app/hotkey/live_recognizer.h"
#include "app/hotkey/notices.h"
#include "app/meeting/app_wiring.h"
#include "app/meeting/binding.h"
#include "app/meeting/start.h"
#include "app/shell/windows.h"
#include "app/state/app_state.h"
#include "core/base/log.h"
#include "core/capture/dtln_aec.h"
#include "core/hotkey/dictation_state.h"
#include "core/meeting/echo/echo.h"
#include "notice/linux_notifier.h"

namespace dravo::app::meeting {

namespace {

constexpr std::string_view kTarget = "dravo_app::meeting";

// The shortcut command's seam over the binding.
class AppMeetingShortcut final : public commands::MeetingShortcut {
 public:
  explicit AppMeetingShortcut(MeetingBindingContext ctx) : ctx_(std::move(ctx)) {}
  // Uses the same context and binding as register_persisted, so a newly chosen chord and the saved
  // one go through a single MeetingBinding.
  Status<std::string> register_chord(const dravo::hotkey::Chord& chord) override {
    return binding_.register_chord(ctx_, chord);
  }
  void register_persisted() { binding_.register_persisted(ctx_); }

 private:
  MeetingBindingContext ctx_;
  MeetingBinding binding_;
};

void show_recorder_soon(Application& app) {
  // Returns before the window opens, so a failure can only be logged from the posted task. The
  // task refers to `app`, which must still exist when it runs.
  app.shell->post_to_main([&app] {
    if (auto shown = app.show_main(shell::NavTarget::MeetingsRecorder); !shown)
      log::warn(kTarget, "could not open the Recorder", {{"err", shown.error()}});
  });
}

}  // namespace

dravo::meeting::EchoPair canceller_echo_stage() {
  auto opened = dravo::meeting::MicEchoStage::open([] { return capture::DtlnAec::make(); });
  return {std::move(opened.stage), std::move(opened.sender)};
}

void fill_app_inputs(dravo::meeting::MeetingConfig& config) {
  // Stores the function itself without calling it, so no canceller is opened while the config is
  // being filled.
  config.echo_stage = canceller_echo_stage;
  config.vad = hotkey::silero_vad_factory();
}

MeetingOverlay meeting_overlay(std::function<dravo::hotkey::OverlayContext()> overlay) {
  using dravo::hotkey::DictationStage;
  using dravo::hotkey::DictationStatePayload;
  MeetingOverlay m;
  // The context is fetched anew at each show and idle, not once here, so both use the overlay
  // generation that is current at that moment.
  m.show = [overlay](uint64_t started_at) {
    dravo::hotkey::show_overlay_and_emit(overlay(),
                                         DictationStatePayload::with_start(DictationStage::Meeting, started_at));
  };
  m.idle = [overlay] { dravo::hotkey::spawn_overlay_hide_watchdog(overlay(), DictationStatePayload::idle()); };
  return m;
}

void install_meeting_control(Application& app, MeetingTray tray) {
  auto layer = notice_sender(app);
  MeetingServices services;
  services.states = app.managed_states;
  services.events = [shell = app.shell](std::string_view event, std::string payload) {
    return shell->emit(event, std::move(payload));
  };
  services.notices = std::make_shared<hotkey::DesktopNotices>(layer);
  services.show_recorder = [&app]() -> Status<std::string> {
    // Success here means only that the request was posted. The caller's own warning about the
    // Recorder therefore does not fire for a window that fails to open later.
    show_recorder_soon(app);
    return {};
  };
  services.tray_changed = std::move(tray.status_changed);
  services.tray_warning = std::move(tray.warning);
  // The dictation's overlay: its windows, and its generation once push-to-talk has one,
  // so a dictation's late hide never closes the meeting's overlay.
  auto ui = std::make_shared<shell::ShellUi>(*app.shell);
  // Created once and shared by the calls below, so a show and its later hide use the same counter
  // while dictation has none to offer.
  auto own_generation = std::make_shared<std::atomic<uint64_t>>(0);
  auto overlay = meeting_overlay([ui, own_generation, states = app.managed_states] {
    auto dictation = states->get<commands::DictationSide>();
    auto from_dictation = dictation ? dictation->overlay_generation() : nullptr;
    auto generation = from_dictation ? from_dictation : own_generation;
    return dravo::hotkey::OverlayContext{ui, generation};
  });
  services.show_overlay = std::move(overlay.show);
  services.overlay_idle = std::move(overlay.idle);
  // Each meeting gets the echo canceller, the boundary detector, and a speaker lane over
  // the embedded models and the saved voices.
  services.fill_config = [states = app.managed_states](dravo::meeting::MeetingConfig& config) {
    fill_app_inputs(config);
    // Read each time a config is filled, so changed speaker settings apply from the next meeting
    // without reinstalling the control. The lane and the passes are built from the same reading.
    const dravo::meeting::SessionSpeakerSettings speakers = session_speaker_settings(*states);
    config.speaker_models = dravo::meeting::speaker_lane_source(speakers);
    config.speaker_passes = dravo::meeting::speaker_passes(speakers);
  };
  manage_meeting_control(*app.managed_states, std::make_shared<AppMeetingControl>(std::move(services)));
  // The local models ask the meeting state whether they may stop.
  if (auto state = app.managed_states->get<MeetingState>()) {
    // Registers the existing state under a second interface; both entries share one object.
    app.managed_states->manage(std::shared_ptr<commands::MeetingActivity>(state));
    // A level test still capturing when the application quits stops before the exit.
    app.exit_steps.push_back([state] { state->stop_level_test_for_exit(); });
  }
}

void install_meeting_shortcut(Application& app) {
  auto bindings = app.managed_states->get<hotkey::BindingContext>();
  auto control = app.managed_states->get<AppMeetingControl>();
  // All three are needed: the shortcuts to register with, and the control for its notifier.
  // Returning here leaves no MeetingShortcut managed, so code that looks it up must accept null.
  if (!bindings || !bindings->shortcuts || !control) {
    log::warn(kTarget, "the meeting shortcut is not registered this session; the tray item still starts a meeting",
              {{"err", "no global shortcuts"}});
    return;
  }
  MeetingBindingContext ctx;
  // A raw pointer, so the app state must outlive the shortcut that keeps this context.
  ctx.app = app.state.get();
  ctx.shortcuts = bindings->shortcuts;
  ctx.meetings = [states = app.managed_states]() -> std::shared_ptr<MeetingControl> {
    return states->get<MeetingControl>();
  };
  ctx.notifier = control->notices();
  auto shortcut = std::make_shared<AppMeetingShortcut>(std::move(ctx));
  shortcut->register_persisted();
  // The managed entry keeps the binding alive; without it the shortcut would be destroyed when
  // this function returns.
  app.managed_states->manage(std::shared_ptr<commands::MeetingShortcut>(shortcut));
}

}  // namespace dravo::app::meeting
