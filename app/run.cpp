#include "app/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/app_info.h"
#include "app/base/stand_down.h"
#include "app/desktop/ptt.h"
#include "app/hotkey/hotkey_init.h"
#include "app/hotkey/maintenance.h"
#include "app/included_models.h"
#include "app/lifecycle/app_steps.h"
#include "app/process_gl.h"
#include "app/setup.h"
#include "app/shell/linux_shell.h"
#include "app/shell/single_instance.h"
#include "app/shell/window_state.h"
#include "app/state/app_state.h"
#include "app/update/app_updater.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/thread.h"
#include "core/hotkey/wayland/session_probe.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::app {

namespace {

constexpr std::string_view kTarget = "dravo_app";
constexpr std::chrono::nanoseconds kExitDrainBudget = std::chrono::seconds(1) + std::chrono::nanoseconds(500000000);
constexpr size_t kContextStack = 8u * 1024u * 1024u;
// How long the exit waits for a dictation still writing its history record.
constexpr std::chrono::milliseconds kExitDictationBudget{2000};

std::vector<std::string>& process_arguments() {
  static std::vector<std::string> args;
  return args;
}

// Builds the context on a thread of its own with an 8 MiB stack; the main thread waits.
shell::AppContext build_context_on_own_stack() {
  struct Job {
    std::optional<shell::AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        set_current_thread_name("dravo-context");
        try {
          j->context = shell::build_context();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "dravo-app: the generated application context failed during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

// A dictation whose text was just pasted may still be writing its history record. The
// main loop's work keeps running meanwhile: the dictation may be waiting on a window
// change (the overlay's hide) that only the main thread can make.
void wait_for_dictations(const dravo::OrphanGauge& runs) {
  shell::LinuxShell::pump_until([&] { return runs.value() == 0; }, kExitDictationBudget);
  if (runs.value() > 0)
    log::warn("dravo_app::startup", "quitting while a dictation is still being saved; its history record may be lost",
              {{"dictations", runs.value()}});
}

// The exit order: the frame, the other subsystems' exit steps, then the stand-down.
void run_exit_steps(Application& app) {
  // After a wipe the next start must find no data: nothing is written any more.
  if (lifecycle::may_save_window_state(app)) shell::save_main_window(*app.shell, app.window_state_path);
  lifecycle::stop_meeting_and_wait(*app.managed_states);
  for (auto& step : app.exit_steps) step();
  log::info(kTarget, "shutting down on the exit event");
  hotkey::mark_process_exiting();
  yield_background_work();
  if (app.included_models) app.included_models->stop();
  wait_for_dictations(*app.dictations_in_flight);
  if (app.push_to_talk) {
    app.push_to_talk->shutdown_local_cleanup();
    auto drain =
        rt::Runtime::shared().handle().spawn_blocking([sink = app.push_to_talk->trace_sink] { sink->drain(); });
    (void)drain.join_until(std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(kExitDrainBudget));
  }
  if (app.injector) {
    app.injector->hand_over_clipboard();  // X clipboard content dies with its owner
    app.injector->stop_watching();
  }
  log::info(kTarget, "dravo-app stopped");
}

}  // namespace

void record_process_arguments(int argc, char** argv) {
  auto& args = process_arguments();
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

bool launched_in_background() {
  for (const std::string& a : process_arguments()) {
    if (a == "--background") return true;
  }
  return false;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && args[i] == "--background") continue;
    kept.push_back(args[i]);
  }
  return kept;
}

int run(int argc, char** argv) {
  std::fprintf(stderr, "%s\n", build_banner(AppInfo::current()).c_str());
  std::fflush(stderr);

  // Until the shell's loop takes the quit signals, they stay blocked: threads started
  // meanwhile inherit the mask and never take them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  // Without a GPU, GL stays out of this process while the display and the web context
  // open (app/process_gl.h); the web processes start later with the environment as it was.
  std::optional<ProcessGlOff> gl_off(std::in_place, !has_render_node());
  // A compositor that maps every native window with the keyboard focus would hand it to
  // the overlay, away from the window dictated into: there the windows open on XWayland.
  if (!shell::LinuxShell::init_display(dravo::hotkey::wayland::probe_windows_on_xwayland())) {
    std::fprintf(
        stderr,
        "dravo-app: no X display to open (DISPLAY is unset or unreachable); `make run-headless` runs it on a private one\n");
    return 1;
  }

  // One copy per user: a later launch shows this copy's window and exits.
  Application app;
  std::unique_ptr<shell::LinuxShell> shell_owner;
  std::unique_ptr<shell::SingleInstance> instance;
  if (auto dir = shell::runtime_lock_dir()) {
    auto acquired = shell::SingleInstance::acquire(*dir, [&app] {
      // Queued for the main loop, which runs once start-up is over.
      shell::LinuxShell::post([&app] {
        if (app.shell == nullptr) return;
        if (auto shown = app.show_main(std::nullopt); !shown)
          std::fprintf(stderr, "[single-instance] showing the app window failed: %s\n", shown.error().c_str());
      });
    });
    if (!acquired) {
      std::fprintf(stderr, "[single-instance] %s; starting without the single-instance guard\n",
                   acquired.error().c_str());
    } else if (acquired->outcome == shell::SingleInstance::Outcome::ShownOther) {
      return 0;
    } else {
      instance = std::move(acquired->instance);
      // `dravo-app --ptt VERB` from a compositor's key binding, handled on the main loop.
      instance->set_ptt_handler([&app](shell::PttVerb verb) {
        shell::LinuxShell::post(
            [&app, verb] { desktop::deliver_ptt(app.push_to_talk.get(), verb, app.injector.get()); });
        return true;
      });
    }
  } else {
    std::fprintf(stderr, "[single-instance] XDG_RUNTIME_DIR is not set; starting without the single-instance guard\n");
  }

  shell_owner = shell::LinuxShell::create(build_context_on_own_stack(), bridge_to(application_dispatch(app)));
  gl_off.reset();
  shell::LinuxShell& shell = *shell_owner;
  app.shell = &shell;
  app.background = launched_in_background();
  // Started in the background, the main window's page is made when it is first shown.
  if (app.background) shell.defer_page(shell::kMainLabel);
  shell.set_window_event_handler(
      [&app](const std::string& label, shell::WindowEvent event) { handle_window_event(app, label, event); });

  if (auto ready = run_setup(app); !ready) {
    std::fprintf(stderr, "dravo-app: building the application failed: %s\n", ready.error().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }

  (void)dravo::hotkey::wayland::session_backends();  // the desktop's backends, probed once and logged
  const int code = shell.run();
  run_exit_steps(app);
  const bool restart = shell.restart_requested();
  if (app.state) app.state->shut_down_logging();
  std::fflush(nullptr);
  if (restart) {
    instance.reset();  // the next copy takes the lock
    std::vector<std::string> kept = restart_arguments(std::vector<std::string>(argv, argv + argc));
    std::vector<char*> args;
    for (std::string& a : kept) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(updater::restart_program().c_str(), args.data());
  }
  // Threads that run for the whole process (the driver, the loops) end with it.
  std::_Exit(code);
}

}  // namespace dravo::app
