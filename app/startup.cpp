#include "app/startup.h"

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "app/app_info.h"
#include "app/hotkey/app_host.h"
#include "app/hotkey/cancel_shortcut.h"
#include "app/hotkey/hotkey_init.h"
#include "app/hotkey/live_capture.h"
#include "app/hotkey/live_recognizer.h"
#include "app/hotkey/maintenance.h"
#include "app/hotkey/notices.h"
#include "app/hotkey/pipeline_sink.h"
#include "app/hotkey/repaste.h"
#include "app/hotkey/unbuilt_services.h"
#include "app/included_models.h"
#include "app/private_files.h"
#include "app/state/app_state.h"
#include "app/windowless_ui.h"
#include "asr/load_engine.h"
#include "asr/registry.h"
#include "core/base/log.h"
#include "core/config/linux_secret_key_store.h"
#include "core/hotkey/x11/linux_x11_global_shortcuts.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"
#include "core/pipeline_runner/x11/linux_x11.h"
#include "core/pipeline_runner/x11/paste_check.h"
#include "notice/linux_notifier.h"

namespace dravo::app {
namespace {

constexpr std::string_view kTarget = "dravo_app::startup";
constexpr std::string_view kHotkeyTarget = "dravo_app::hotkey";
// The application id: the key store's service name.
constexpr std::string_view kAppId = "dravo";
constexpr std::chrono::milliseconds kExitDrainBudget{1500};
// How long the exit waits for a dictation still writing its history record.
constexpr std::chrono::milliseconds kExitDictationBudget{2000};

// The settings-changed announcement of a build without web views.
class LoggedSettingsEvents final : public SettingsEvents {
 public:
  bool emit(std::string_view event) override {
    log::info(kTarget, "interface event", {{"event", event}});
    return true;
  }
  void publish_attention_soon() override {}
};

// The paste keystroke and clipboard of the X display; without a display delivery fails
// with the injector's own reason.
std::shared_ptr<pipeline_runner::TextInjector> make_injector() {
  auto clipboard = pipeline_runner::open_x11_clipboard();
  if (!clipboard) {
    log::warn(kTarget, "the X clipboard could not be opened; dictated text cannot be pasted this session",
              {{"err", clipboard.error()}});
    return nullptr;
  }
  return std::make_shared<pipeline_runner::SystemTextInjector>(*clipboard, pipeline_runner::x11_paste_keyboard());
}

// What is done after a delivery, for the pipeline and the re-paste alike.
hotkey::DeliveryContext delivery_context(std::shared_ptr<AppState> app, std::shared_ptr<hotkey::DesktopNotices> notices,
                                         std::shared_ptr<pipeline_runner::PasteCheckState> paste_checks) {
  hotkey::DeliveryContext delivery;
  delivery.record_paste_check = hotkey::paste_check_recorder(std::move(paste_checks));
  delivery.notifier = std::move(notices);
  delivery.clear_first_dictation_pending = [app = std::move(app)] { return app->clear_first_dictation_pending(); };
  return delivery;
}

// The push-to-talk state as the re-paste press finds it: set once start-up has it, and
// kept for the whole run.
using ManagedPushToTalk = std::atomic<hotkey::HotkeyState*>;

// `app` outlives the handler: both last until the process ends.
std::function<void()> repaste_press(const std::shared_ptr<AppState>& app, std::shared_ptr<ManagedPushToTalk> managed,
                                    std::shared_ptr<pipeline_runner::TextInjector> injector,
                                    hotkey::DeliveryContext delivery) {
  hotkey::RepasteContext ctx;
  ctx.hotkey_state = [managed] { return managed->load(std::memory_order_acquire); };
  ctx.app = app.get();
  ctx.inject = hotkey::repaste_injection(std::move(injector), [] { hotkey::wait_for_x11_keys_up(); });
  ctx.delivery = std::move(delivery);
  ctx.spawn_blocking = [](std::function<void()> work) {
    (void)rt::Runtime::shared().handle().spawn_blocking(std::move(work));
  };
  return hotkey::repaste_handler(std::move(ctx));
}

// A dictation whose text was just pasted may still be writing its history record.
void wait_for_dictations(const dravo::hotkey::OrphanGauge& runs) {
  const auto end = std::chrono::steady_clock::now() + kExitDictationBudget;
  while (runs.value() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (runs.value() > 0)
    log::warn(kTarget, "quitting while a dictation is still being saved; its history record may be lost",
              {{"dictations", runs.value()}});
}

// Data and logs written by older builds or under a loose umask.
void keep_app_files_private() {
  auto paths = resolve_app_paths();
  if (!paths) return;  // start-up has already said why
  const size_t tightened = keep_private(paths->data_dir) + keep_private(paths->log_dir);
  if (tightened > 0)
    log::info(kTarget, "made data and log files readable by their owner only", {{"entries", tightened}});
}

}  // namespace

int run_application(int argc, char** argv) {
  std::fprintf(stderr, "%s\n", build_banner(AppInfo::current()).c_str());
  (void)argc;
  (void)argv;

  // The quit signals are taken by this thread alone; every thread started later inherits the mask.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  auto initialized = AppState::init();
  if (!initialized) {
    std::fprintf(stderr, "[settings] failed to initialize app state: %s\n", initialized.error().c_str());
    return 1;
  }
  std::shared_ptr<AppState> app(std::move(*initialized));
  LoggedSettingsEvents settings_events;
  keep_app_files_private();

  auto notice_layer = std::make_shared<notice::LinuxNotifier>(hotkey::log_notice_navigation());
  auto notices = std::make_shared<hotkey::DesktopNotices>(notice_layer);
  auto ui = std::make_shared<WindowlessUi>();
  dravo::hotkey::OverlayContext overlay{ui, std::make_shared<std::atomic<uint64_t>>(0)};

  hotkey::PushToTalkEnv env;
  env.app = app;
  if (auto shortcuts = dravo::hotkey::make_x11_global_shortcuts()) {
    env.shortcuts = *shortcuts;
  } else {
    log::warn(kHotkeyTarget, "global shortcuts are unavailable without an X display", {{"err", shortcuts.error()}});
  }
  env.taps = dravo::hotkey::x11_key_tap_factory();
  env.hooks.notify = notices->app_hook();
  env.hooks.settings_changed = [&settings_events] { emit_settings_changed(settings_events); };
  env.hooks.input_trusted = [] { return dravo::hotkey::x11_input_trusted(); };
  env.hooks.set_ptt_warning = [app](int kind, std::string message) {
    app->set_push_to_talk_warning(static_cast<uint8_t>(kind), std::move(message));
  };
  env.engine_loader = asr::default_engine_loader();
  env.keys = std::make_shared<config::LinuxSecretKeyStore>(std::string(kAppId));
  env.gateway = hotkey::make_cleanup_gateway;
  env.supervisor = hotkey::make_local_supervisor;
  env.launch_planner = hotkey::make_launch_planner();
  env.runtime_builder = hotkey::make_runtime_builder();
  env.exporter = hotkey::make_telemetry_exporter();
  auto injector = make_injector();
  auto paste_checks = std::make_shared<pipeline_runner::PasteCheckState>();
  auto managed_push_to_talk = std::make_shared<ManagedPushToTalk>(nullptr);
  env.repaste_press = repaste_press(app, managed_push_to_talk, injector, delivery_context(app, notices, paste_checks));
  auto dictations = dravo::hotkey::OrphanGauge::create();
  env.capture_services = [injector, notices, app, dictations, paste_checks](hotkey::PipelineShared shared) {
    shared.injector = injector;
    shared.post_notice = notices->poster();
    shared.delivery = delivery_context(app, notices, paste_checks);
    shared.runs_in_flight = dictations;
    return hotkey::CaptureServices{std::make_shared<hotkey::PipelineSink>(shared),
                                   std::make_shared<hotkey::LifecyclePrewarmer>(shared)};
  };
  env.capture = std::make_shared<hotkey::RealDictationCapture>();
  env.recognizer = [](std::shared_ptr<pipeline_runner::RealAsrLifecycle> lifecycle) {
    return std::make_shared<hotkey::RealLiveRecognizer>(std::move(lifecycle));
  };
  env.notifier = notices;
  env.cancel_shortcut = std::make_shared<hotkey::GlobalCancelShortcut>(
      env.shortcuts, env.hooks, [app] { return app->config().hold_to_talk_key; });
  env.host = std::make_shared<hotkey::AppDictationHost>(
      app, [](const std::string& id) { return asr::resolve_legacy_model_id(id); }, nullptr, false);
  env.overlay = overlay;

  std::shared_ptr<hotkey::HotkeyState> push_to_talk;
  if (auto started = hotkey::HotkeyState::init(std::move(env))) {
    push_to_talk = std::move(*started);
    managed_push_to_talk->store(push_to_talk.get(), std::memory_order_release);
  } else {
    log::error(kHotkeyTarget, "failed to initialize push-to-talk", {{"err", started.error()}});
    app->set_push_to_talk_warning(
        0, fmt::format("Push-to-talk could not start: {}. Restart Dravo to try again.", started.error()));
    emit_settings_changed(settings_events);
  }
  auto included = start_included_models(make_app_env(
      app, push_to_talk, {.settings_changed = [&settings_events] { emit_settings_changed(settings_events); }, .emit = {}}));
  log::info(kTarget, "dravo-app started", {{"push_to_talk", push_to_talk != nullptr}});

  int signal_number = 0;
  sigwait(&quit, &signal_number);
  log::info(kTarget, "quitting", {{"signal", signal_number}});

  // Exit: background work stands down, a dictation being saved finishes, the local
  // model server stops, the trace sink drains.
  hotkey::mark_process_exiting();
  included->stop();
  wait_for_dictations(*dictations);
  if (push_to_talk) {
    push_to_talk->shutdown_local_cleanup();
    auto drain = rt::Runtime::shared().handle().spawn_blocking([sink = push_to_talk->trace_sink] { sink->drain(); });
    (void)drain.join_until(std::chrono::steady_clock::now() + kExitDrainBudget);
  }
  if (injector) injector->hand_over_clipboard();  // X clipboard content dies with its owner
  log::info(kTarget, "dravo-app stopped");
  app->shut_down_logging();
  std::fflush(nullptr);
  // Threads that run for the whole process (the driver, the loops) end with it.
  std::_Exit(0);
}

}  // namespace dravo::app
