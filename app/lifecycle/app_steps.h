// The lifecycle's steps of start-up and its hooks in the running application: the
// sleep and wake watch, the main window's accelerators (the application menu), the
// tray icon, the attention publisher, quitting and the window events.
//
// Start-up steps run on the main thread inside the setup step; the others may be
// called from any thread unless they say otherwise.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/lifecycle/lifecycle_parts.h"
#include "app/lifecycle/quit.h"
#include "app/shell/shell.h"
#include "core/base/result.h"

namespace dravo::app {
struct Application;
}
namespace dravo::app::meeting {
struct MeetingTray;
}

namespace dravo::app::lifecycle {

class AttentionPublisher;

// Step 4: the lifecycle's parts (app/lifecycle/lifecycle_parts.h), before anything can
// quit, and the permission guidance as a managed state (main thread).
void prepare_lifecycle(Application& app);
// Step 5: logind's sleep and wake, delivered to the sleep and wake response.
void start_power_watch(Application& app);
// Step 17: the application menu's accelerators on the main window.
Status<std::string> install_application_menu(Application& app);
// Step 18: the tray icon (an undecodable image leaves the run without one).
Status<std::string> install_tray_icon(Application& app);
// Step 20: registers the attention publisher and asks for a publication.
void start_attention(Application& app);

// What meetings tell the tray, each redrawn on the main thread; a run without a tray
// ignores both.
meeting::MeetingTray meeting_tray(Application& app);

QuitEnv quit_env(Application& app);
void quit_with_confirm(Application& app);
void handle_menu_event(Application& app, std::string_view item);
// The main window gained the focus: the attention items are published again.
void on_main_window_focused(Application& app);
// The window state may be written: not once the removal of all data has begun.
bool may_save_window_state(const Application& app);

}  // namespace dravo::app::lifecycle
