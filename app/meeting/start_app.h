// The meeting control and the meeting shortcut of the running application: built over
// its shell (events, the Recorder page), a notice layer of their own and the managed
// states, and registered for the commands, the tray, sleep and quit. Start-up calls
// both on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/meeting/state.h"

namespace dravo::app {
struct Application;
}
namespace dravo::hotkey {
class DictationUi;
struct OverlayContext;
}
namespace dravo::meeting {
struct EchoPair;
struct MeetingConfig;
}

namespace dravo::app::meeting {

// The microphone echo stage over the embedded canceller, with its reference sender.
dravo::meeting::EchoPair canceller_echo_stage();
// What every meeting gets from the application beyond the control's own inputs: the
// echo stage and the Silero boundary detector (speaker lanes come on top).
void fill_app_inputs(dravo::meeting::MeetingConfig& config);

// The overlay as meetings use it: shown in the meeting stage from its start, and back to
// idle (hidden after the watchdog's delay) at its end. `overlay` is asked at each call,
// so the dictation's overlay generation is shared once push-to-talk has started.
struct MeetingOverlay {
  std::function<void(uint64_t started_at_unix_ms)> show;
  std::function<void()> idle;
};
MeetingOverlay meeting_overlay(std::function<dravo::hotkey::OverlayContext()> overlay);

// The tray as meetings reach it: the meeting status after each change (the tray redraws
// from the state's status) and the meeting note (false when it could not be posted).
struct MeetingTray {
  std::function<void(MeetingTrayStatus)> status_changed;
  std::function<bool(std::string_view)> warning;
};

// After the meeting state is managed: builds and registers `AppMeetingControl`, and
// registers the meeting state as the meeting activity the local models look up.
void install_meeting_control(Application& app, MeetingTray tray);
// After push-to-talk: the stored meeting shortcut, and the seam the shortcut command rebinds through.
void install_meeting_shortcut(Application& app);

}  // namespace dravo::app::meeting
