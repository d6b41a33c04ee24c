// The Dock presence as the rest of the application asks for it: regular exactly while
// the main window is open and "show in Dock while open" is on (no settings state: on).
// This desktop has no Dock, so the shell only records it. Callable from any thread.
#pragma once

namespace dravo::app {
struct Application;
}

namespace dravo::app::lifecycle {

void apply_presence(Application& app, bool window_open);
// True only when the window "main" exists and the shell reports it visible.
bool main_window_is_visible(Application& app);

}  // namespace dravo::app::lifecycle
