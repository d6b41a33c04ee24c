// The tray's entries over the running application: the window on a page, a meeting
// started on "tray-start-meeting", paused, resumed or stopped through the meeting
// control, and quitting with its confirmation. Failures are logged.
#pragma once

#include "app/tray/tray.h"

namespace dravo::app {
struct Application;
}

namespace dravo::app::tray {

// `app` outlives the tray.
TrayActions application_tray_actions(Application& app);

}  // namespace dravo::app::tray
