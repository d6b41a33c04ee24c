// The meeting control and the meeting shortcut of the running application: built over
// its shell (events, the Recorder page), a notice layer of their own and the managed
// states, and registered for the commands, the tray, sleep and quit. Start-up calls
// both on the main thread.
#pragma once

namespace dravo::app {
struct Application;
}

namespace dravo::app::meeting {

// After the meeting state is managed: builds and registers `AppMeetingControl`.
void install_meeting_control(Application& app);
// After push-to-talk: the stored meeting shortcut, and the seam the shortcut command rebinds through.
void install_meeting_shortcut(Application& app);

}  // namespace dravo::app::meeting
