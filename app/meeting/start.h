// The application's meeting control: every trigger's start (the Recorder's command, the
// tray on "tray-start-meeting", the meeting shortcut), pause, resume and stop, the stop
// before sleep and at quit, over the running application's services. One instance is
// registered in the managed states under each interface its callers look up.
//
// Safe for concurrent use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/lifecycle_neighbours.h"
#include "app/meeting/binding.h"
#include "app/meeting/control.h"
#include "app/meeting/ended.h"
#include "app/meeting/events.h"

namespace dravo::commands {
class ManagedStates;
}

namespace dravo::app::meeting {

inline constexpr std::string_view kMeetingModelId = "nemotron-speech-streaming-en-0.6b";

// The meeting speech model: its id and folder, loaded when the session asks.
class MeetingAsrModel final : public dravo::meeting::MeetingModelSource {
 public:
  MeetingAsrModel(std::string model_id, std::filesystem::path folder)
      : model_id_(std::move(model_id)), folder_(std::move(folder)) {}
  std::string model_id() const override { return model_id_; }
  Result<std::shared_ptr<asr::SharedStreamingModel>, std::string> load() override;

 private:
  std::string model_id_;
  std::filesystem::path folder_;
};

// kModelMissing while the model is not complete in the cache; the recognition error's text
// when its folder cannot be had.
Result<std::shared_ptr<dravo::meeting::MeetingModelSource>, std::string> resolve_meeting_model();

// What the control reaches of the running application.
struct MeetingServices {
  std::shared_ptr<commands::ManagedStates> states;
  EventSink events;
  std::shared_ptr<dravo::hotkey::Notifier> notices;
  // Opens the main window on the Recorder; the shell's reason when it cannot.
  std::function<Status<std::string>()> show_recorder;
  // Called after each tray status change (the tray redraws from the state's status).
  std::function<void(MeetingTrayStatus)> tray_changed;
  // Shows the warning in the tray; false when it could not be posted.
  std::function<bool(std::string_view)> tray_warning;
  // The overlay in the meeting stage from the given start (Unix ms), and back to idle
  // at the meeting's end.
  std::function<void(uint64_t started_at_unix_ms)> show_overlay;
  std::function<void()> overlay_idle;
  // The session's inputs beyond the control's own (echo stage, speaker models, ...).
  std::function<void(dravo::meeting::MeetingConfig&)> fill_config;
  std::function<Result<std::shared_ptr<dravo::meeting::MeetingModelSource>, std::string>()> resolve_model =
      resolve_meeting_model;
};

class AppMeetingControl final : public MeetingControl, public lifecycle::MeetingControl {
 public:
  explicit AppMeetingControl(MeetingServices services) : s_(std::move(services)) {}

  Status<StartRefusal> start(MeetingTrigger trigger, std::optional<dravo::meeting::MeetingInvite> invite);
  // A refusal is sent as "meeting-start-refused" and the main window opens on the Recorder.
  void start_or_show_refusal(MeetingTrigger trigger, std::optional<dravo::meeting::MeetingInvite> invite);
  Status<std::string> pause();
  Status<std::string> resume();
  Status<std::string> stop();

  // The meeting shortcut.
  bool live() override;
  Status<std::string> start_from_shortcut() override;
  void stop_by_user() override;
  void emit_refusal(const std::string& refusal) override;

  // Sleep and quit.
  std::optional<std::string> live_meeting() override;
  std::optional<std::string> stop_meeting_for(lifecycle::StopReason reason) override;
  bool wait_sealed(const std::string& meeting_id, std::chrono::milliseconds limit) override;
  void send_woke(const std::string& meeting_id) override;

  // What one start is made of (it refers to this control and lives within one start);
  // what the forwarder and the end of the meeting reach.
  std::unique_ptr<MeetingStartEnv> start_env() const;
  ForwarderHooks forwarder_hooks() const;
  SettleHooks settle_hooks() const;
  // Stores the tray status in the meeting state and tells the tray.
  void set_tray_status(MeetingTrayStatus status) const;
  const std::shared_ptr<dravo::hotkey::Notifier>& notices() const { return s_.notices; }
  const EventSink& events() const { return s_.events; }

  // The notes runner's callbacks: the tray's finishing status and a "meeting-phase" of
  // phase notes (ended once finished) that is not live.
  void notes_event(const dravo::meeting::notes::NotesEvent& event) const;
  void notes_progress(const std::string& meeting_id, uint32_t done, uint32_t total) const;

 private:
  std::shared_ptr<MeetingState> state() const;
  MeetingServices s_;
};

// Registers the control under the interfaces its callers look up.
void manage_meeting_control(commands::ManagedStates& states, std::shared_ptr<AppMeetingControl> control);

// Starts a meeting from the tray on a short-lived thread "tray-start-meeting".
void start_meeting_from_tray(std::shared_ptr<AppMeetingControl> control);

}  // namespace dravo::app::meeting
