// The start-up sequence: run once on the main thread after the shell exists and before
// its event loop runs. It creates the settings state, prepares the main window and the
// overlay, starts push-to-talk, shows the first window and keeps the launch-at-login
// entry current. Most steps are fail-open: a failure is logged and the feature stays
// off for the run; only the failures of the settings state and of the window lookups
// end the start.
//
// Steps of subsystems this build does not have yet are hooks (`StartupHooks`), each
// empty until its subsystem lands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wiring/call.h"
#include "app/wiring/managed_states.h"
#include "app/shell/autostart.h"
#include "app/shell/linux_shell.h"
#include "app/shell/shell.h"
#include "app/shell/windows.h"
#include "core/base/orphan_gauge.h"
#include "core/base/result.h"

namespace dravo::app {

class AppState;
namespace hotkey {
class HotkeyState;
}
}  // namespace dravo::app
namespace dravo::asr::included {
class IncludedDownloads;
}
namespace dravo::pipeline_runner {
class TextInjector;
}
namespace dravo::commands {
class CommandHost;
class Router;
}
namespace dravo::app::lifecycle {
struct LifecycleParts;
}
namespace dravo::notice {
class Notifier;
}
namespace dravo::app {

struct Application;

// The steps of the sequence that belong to subsystems not built yet, in their order.
// The sleep and wake watch, the menus and tray, and the attention step have built-in
// steps; a hook set for one of them replaces it.
struct StartupHooks {
  std::function<void(Application&)> power_watch;           // sleep and wake watch
  std::function<void(Application&)> local_profile;         // "dravo-local-profile"
  std::function<void(Application&)> included_models;       // included-model downloads
  std::function<void(Application&)> assistant;             // assistant connection, repairs
  std::function<void(Application&)> calendar;              // calendar tasks and loops
  std::function<void(Application&)> orphan_sweep;          // local model servers of an earlier run
  std::function<void(Application&)> speed_check;           // only when setup is finished
  std::function<void(Application&)> meeting_shortcut;      // the stored meeting shortcut
  std::function<void(Application&)> menus_and_tray;        // application menu, tray icon, tray refresh
  std::function<void(Application&)> attention;             // attention republish, setup signal
  std::function<void(Application&)> update_announcement;   // update notice and periodic check
  std::function<void(Application&)> crash_reporter;        // with push-to-talk only
  // The updater's start-up check: whether What's new reopens for the running version
  // (unset: the reopen mark of updater-state.json, settled).
  std::function<bool(Application&)> update_state;
  // Push-to-talk; the default starts it over the X display (setup.cpp).
  std::function<void(Application&)> push_to_talk;
};

// What the running application is made of; lives on the main thread for the whole run.
struct Application {
  shell::Shell* shell = nullptr;
  shell::WindowStates windows;
  shell::WindowNeighbours neighbours;
  std::shared_ptr<AppState> state;
  std::shared_ptr<hotkey::HotkeyState> push_to_talk;
  // The states command bodies look up, and the router the pages' calls go to (none
  // until start-up has built it; calls before then get the stand-in's answers).
  std::shared_ptr<commands::ManagedStates> managed_states = std::make_shared<commands::ManagedStates>();
  std::shared_ptr<commands::Router> router;
  std::shared_ptr<commands::CommandHost> command_host;  // the router's
  std::shared_ptr<asr::included::IncludedDownloads> included_models;
  std::shared_ptr<pipeline_runner::TextInjector> injector;  // null without an X clipboard
  // Dictations still writing their history record; the exit waits for them.
  std::shared_ptr<dravo::OrphanGauge> dictations_in_flight = dravo::OrphanGauge::create();
  std::filesystem::path window_state_path;  // empty when the data folder is unknown
  bool background = false;                  // started with "--background"
  std::optional<shell::LaunchAtLogin> launch_at_login;
  // The sleep and wake watch, the quit dialog, the tray and the attention publisher.
  std::shared_ptr<lifecycle::LifecycleParts> lifecycle;
  StartupHooks hooks;
  // The process's one notice sender (`notice_sender`); a click on a notice with a page
  // opens the main window there.
  std::shared_ptr<notice::Notifier> notifier;
  // The exit steps other subsystems add (stop a meeting, hand off the clipboard, ...),
  // run in order after the frame is saved.
  std::vector<std::function<void()>> exit_steps;

  // Opens the main window; `target` none opens it where it was.
  Status<std::string> show_main(std::optional<shell::NavTarget> target);
};

// The application's notice sender, made on first use (on the main thread).
std::shared_ptr<notice::Notifier> notice_sender(Application& app);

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

// The start-up sequence over `app` (its shell set); the error of a fatal step.
Status<std::string> run_setup(Application& app);

// The window-event handler: closing the main window saves its frame (not once the
// removal of all data has begun) and drops the presence; the shell hides it. The main
// window gaining the focus publishes the attention items again.
void handle_window_event(Application& app, const std::string& label, shell::WindowEvent event);

// The command dispatch used until the command router is part of the build: answers
// `get_app_info`, lets the overlay call only its own commands and refuses the rest.
commands::Dispatch make_standin_dispatch();

// The shell's bridge over a dispatch: each page call becomes a CommandCall with a Reply
// that answers exactly once.
shell::BridgeCall bridge_to(commands::Dispatch dispatch);

// The application's dispatch: its router once start-up has built it, the stand-in before.
commands::Dispatch application_dispatch(Application& app);

}  // namespace dravo::app
