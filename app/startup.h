// The application's start-up and exit: the settings state, push-to-talk over the X
// display, the sound server and the notification server, then a wait for the signal to
// quit and the exit steps. The windows, tray and menus are not part of this build:
// interface events are logged (windowless_ui.h).
#pragma once

namespace dravo::app {

// Runs the application until SIGINT or SIGTERM; the process exit code.
int run_application(int argc, char** argv);

}  // namespace dravo::app
