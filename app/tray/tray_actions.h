// The tray's entries over the running application: the window on a page, a meeting
// started on "tray-start-meeting", paused, resumed or stopped through the meeting
// control and What's new for a ready update. Failures are logged. Quitting with its
// confirmation is the lifecycle's to add (it installs the tray).
#pragma once

#include "app/tray/tray.h"

namespace dravo::app {
struct Application;
}

namespace dravo::app::tray {

// `app` outlives the tray. Every entry but quit.
TrayActions application_tray_actions(Application& app);

// The update entry's action: the main window shown where it was, then What's new asked
// to open (where the ready update is installed). Failures are logged. Not on the main
// thread: showing the window waits on it.
void open_whats_new(Application& app);

}  // namespace dravo::app::tray
