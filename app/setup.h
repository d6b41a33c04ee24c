// The start-up sequence: run once on the main thread after the shell exists and before
// its event loop runs. It creates the settings state, prepares the main window and the
// overlay, starts push-to-talk, shows the first window and keeps the launch-at-login
// entry current. Most steps are fail-open: a failure is logged and the feature stays
// off for the run; only the failures of the settings state and of the window lookups
// end the start.
//
// The subsystems' steps are `StartupSteps` (app/base/application.h); the built-in
// ones are `BuiltInStartupSteps` below.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/application.h"
#include "app/base/bridge.h"
#include "app/base/call.h"
#include "app/base/managed_states.h"
#include "app/shell/autostart.h"
#include "app/shell/linux_shell.h"
#include "app/shell/shell.h"
#include "app/shell/windows.h"
#include "core/base/orphan_gauge.h"
#include "core/base/result.h"

namespace dravo::app {

// The first window: shown with no page while setup is unfinished, with "home" unless
// this is a background start whose recorded version differs; hidden otherwise.
enum class FirstWindow { ShowNoTarget, ShowHome, Hidden };
FirstWindow first_window(bool setup_unfinished, bool background, bool reopen);
// Applies the rule; prints "[startup] failed to show the app window: {e}" on failure.
void show_first_window(Application& app, bool setup_unfinished, bool reopen);

// Brings the launch-at-login entry in line: registered (again) when setup is unfinished
// and the setting is on, or when the entry is on already.
void sync_launch_at_login(const shell::LaunchAtLogin& helper, bool setup_unfinished, bool launch_at_login_wanted);

// Stops the local model servers an earlier run left behind, as listed under
// `state_dir`; logs the sweep only when it killed a server or found stale entries.
void sweep_local_server_orphans(const std::filesystem::path& state_dir);

// The subsystems' own start-up steps.
class BuiltInStartupSteps : public StartupSteps {
 public:
  void power_watch(Application& app) override;
  void local_profile(Application& app) override;
  void included_models(Application&) override {}  // started with push-to-talk
  void assistant(Application& app) override;
  void calendar(Application& app) override;
  void orphan_sweep(Application& app) override;
  void push_to_talk(Application& app) override;
  void speed_check(Application& app) override;
  void meeting_shortcut(Application& app) override;
  Status<std::string> menus_and_tray(Application& app) override;
  void attention(Application& app) override;
  // The reopen mark of updater-state.json, settled.
  bool update_state(Application& app) override;
  void update_announcement(Application& app) override;
  void crash_reporter(Application& app) override;
};

// The start-up sequence over `app` (its shell set); the error of a fatal step.
Status<std::string> run_setup(Application& app);

// The window-event handler: closing the main window saves its frame (not once the
// removal of all data has begun) and drops the presence; the shell hides it. The main
// window gaining the focus publishes the attention items again.
void handle_window_event(Application& app, const std::string& label, shell::WindowEvent event);

// The application's dispatch: its router once start-up has built it, the stand-in before.
commands::Dispatch application_dispatch(Application& app);

}  // namespace dravo::app
