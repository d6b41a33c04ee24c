// What the running application is made of (`Application`), with the subsystems' steps
// of the start-up sequence that fill it in (`StartupSteps`). Every area that is handed the
// application at start-up includes this, not the start-up sequence (app/setup.h).
// Lives on the main thread for the whole run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/managed_states.h"
#include "app/shell/autostart.h"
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

// The subsystems' steps of the start-up sequence (app/setup.h), in their order. The
// sequence runs the built-in ones (`BuiltInStartupSteps`, app/setup.h) unless the
// application carries its own (`Application::steps`); a run that replaces one step
// derives from the built-in ones. Called on the main thread.
class StartupSteps {
 public:
  virtual ~StartupSteps() = default;
  virtual void power_watch(Application& app) = 0;       // sleep and wake watch
  virtual void local_profile(Application& app) = 0;     // "dravo-local-profile"
  virtual void included_models(Application& app) = 0;   // included-model downloads
  virtual void assistant(Application& app) = 0;         // assistant connection, repairs
  virtual void calendar(Application& app) = 0;          // calendar tasks and loops
  virtual void orphan_sweep(Application& app) = 0;      // local model servers of an earlier run
  virtual void push_to_talk(Application& app) = 0;      // push-to-talk over the X display
  virtual void speed_check(Application& app) = 0;       // only when setup is finished
  virtual void meeting_shortcut(Application& app) = 0;  // the stored meeting shortcut
  // The application menu and the tray icon; the error of a fatal failure.
  virtual Status<std::string> menus_and_tray(Application& app) = 0;
  virtual void attention(Application& app) = 0;  // attention republish, setup signal
  // The updater's start-up check: whether What's new reopens for the running version.
  virtual bool update_state(Application& app) = 0;
  virtual void update_announcement(Application& app) = 0;  // update notice and periodic check
  virtual void crash_reporter(Application& app) = 0;       // with push-to-talk only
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
  std::shared_ptr<StartupSteps> steps;  // none: the built-in steps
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
