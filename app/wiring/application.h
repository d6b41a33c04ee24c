// What the running application is made of (`Application`), with the start-up steps of
// subsystems that fill them in (`StartupHooks`). Every area that is handed the
// application at start-up includes this, not the start-up sequence (app/setup.h).
// Lives on the main thread for the whole run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/autostart.h"
#include "app/shell/shell.h"
#include "app/shell/windows.h"
#include "app/wiring/managed_states.h"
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

}  // namespace dravo::app
