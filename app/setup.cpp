#include "app/setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/assistant/app_host.h"
#include "app/base/app_info.h"
#include "app/base/neighbours.h"
#include "app/base/shell_command_host.h"
#include "app/commands/control_commands.h"
#include "app/commands/router.h"
#include "app/commands/window_commands.h"
#include "app/hotkey/app_host.h"
#include "app/hotkey/atspi_caret.h"
#include "app/hotkey/bindings.h"
#include "app/hotkey/cancel_shortcut.h"
#include "app/hotkey/hotkey_init.h"
#include "app/hotkey/live_capture.h"
#include "app/hotkey/live_recognizer.h"
#include "app/hotkey/notices.h"
#include "app/hotkey/pipeline_sink.h"
#include "app/hotkey/portal_keys.h"
#include "app/hotkey/repaste.h"
#include "app/included_models.h"
#include "app/lifecycle/app_steps.h"
#include "app/lifecycle/calendar_control.h"
#include "app/lifecycle/presence.h"
#include "app/local_profile/local_profile.h"
#include "app/meeting/app_wiring.h"
#include "app/meeting/start_app.h"
#include "app/meeting/state.h"
#include "app/private_files.h"
#include "app/services/dictation_side.h"
#include "app/services/factories.h"
#include "app/services/local_server.h"
#include "app/settings/devices.h"
#include "app/settings/model_settings.h"
#include "app/settings/telemetry.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/single_instance.h"
#include "app/shell/window_state.h"
#include "app/speed_check/speed_check.h"
#include "app/state/app_state.h"
#include "app/state/update_notice.h"
#include "app/state/updater_state.h"
#include "app/tray/tray_actions.h"
#include "app/update/announce.h"
#include "app/update/app_updater.h"
#include "asr/load_engine.h"
#include "asr/models.h"
#include "asr/registry.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/config/linux_secret_key_store.h"
#include "core/hotkey/wayland/command_shortcuts.h"
#include "core/hotkey/wayland/restore_token_store.h"
#include "core/hotkey/wayland/session_probe.h"
#include "core/hotkey/wayland/sway_mode.h"
#include "core/hotkey/x11/linux_x11_global_shortcuts.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"
#include "core/llm/local_runtime/guard.h"
#include "core/llm/local_runtime/runtime_lookup.h"
#include "core/meeting/store/meeting_store.h"
#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"
#include "core/pipeline_runner/delivery/wayland/linux_wayland.h"
#include "core/pipeline_runner/delivery/x11/linux_x11.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"
#include "notice/linux_notifier.h"

namespace dravo::app {

namespace {

constexpr std::string_view kTarget = "dravo_app";
constexpr std::string_view kHotkeyTarget = "dravo_app::hotkey";
// The application id: the key store's service name.
constexpr std::string_view kAppId = "dravo";

// The settings-changed announcement, sent to every web view.
class WebViewSettingsEvents final : public SettingsEvents {
 public:
  explicit WebViewSettingsEvents(shell::Shell& shell) : shell_(shell) {}
  bool emit(std::string_view event) override { return shell_.emit(event, "null").has_value(); }
  void publish_attention_soon() override {}

 private:
  shell::Shell& shell_;
};

// The remote-control portal's keystroke, which knows no windows, with the focus followed
// through KWin where it runs, else XWayland's focused window and the accessibility bus.
std::shared_ptr<pipeline_runner::PasteKeyboard> portal_keyboard_with_focus() {
  namespace wl = dravo::hotkey::wayland;
  const char* x_display = std::getenv("DISPLAY");
  return pipeline_runner::wayland::with_watched_focus(
      wl::RemoteDesktopKeyboard::start(wl::secret_service_token_store()),
      x_display && *x_display
          ? pipeline_runner::wayland::XClientFocus([] { return pipeline_runner::x11_client_focus(); })
          : nullptr,
      pipeline_runner::wayland::AtspiFocusWatcher::start(), pipeline_runner::wayland::KWinFocusWatcher::start());
}

// The paste keystroke and clipboard of the X display; without a display delivery fails
// with the injector's own reason.
std::shared_ptr<pipeline_runner::TextInjector> make_injector() {
  namespace wl = dravo::hotkey::wayland;
  // A compositor with data control (sway, Hyprland, …): the clipboard through it and
  // the keystroke through its virtual keyboard, or the remote-control portal where that
  // is the desktop's; both reach Wayland and XWayland windows alike.
  if (wl::session_backends().clipboard == wl::ClipboardBackend::DataControl) {
    std::shared_ptr<pipeline_runner::PasteKeyboard> keyboard;
    if (wl::session_backends().paste == wl::PasteBackend::RemoteDesktopPortal) keyboard = portal_keyboard_with_focus();
    if (auto injector = pipeline_runner::wayland::make_wlroots_text_injector(std::move(keyboard))) return *injector;
    else
      log::warn(kTarget, "the compositor's clipboard could not be opened; pasting through the X display",
                {{"err", injector.error()}});
  }
  auto clipboard = pipeline_runner::open_x11_clipboard();
  if (!clipboard) {
    log::warn(kTarget, "the X clipboard could not be opened; dictated text cannot be pasted this session",
              {{"err", clipboard.error()}});
    return nullptr;
  }
  // GNOME and KDE under Wayland: the keystroke through the desktop's remote-control
  // portal (one session for the run); the text through the X clipboard the compositor
  // bridges to XWayland, taken up by the compositor before the keystroke.
  if (wl::session_backends().paste == wl::PasteBackend::RemoteDesktopPortal)
    return std::make_shared<pipeline_runner::SystemTextInjector>(
        *clipboard, portal_keyboard_with_focus(), pipeline_runner::RequestWait{}, pipeline_runner::BridgeWait{});
  return std::make_shared<pipeline_runner::SystemTextInjector>(*clipboard, pipeline_runner::x11_paste_keyboard());
}

// What is done after a delivery, for the pipeline and the re-paste alike.
hotkey::DeliveryContext delivery_context(std::shared_ptr<AppState> app, std::shared_ptr<hotkey::DesktopNotices> notices,
                                         std::shared_ptr<pipeline_runner::PasteCheckState> paste_checks) {
  hotkey::DeliveryContext delivery;
  delivery.notifier = std::move(notices);
  delivery.record_paste_check = hotkey::paste_check_recorder(std::move(paste_checks));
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

// Data and logs written by older builds or under a loose umask.
void keep_app_files_private() {
  auto paths = resolve_app_paths();
  if (!paths) return;  // start-up has already said why
  const size_t tightened = keep_private(paths->data_dir) + keep_private(paths->log_dir);
  if (tightened > 0)
    log::info("dravo_app::startup", "made data and log files readable by their owner only", {{"entries", tightened}});
}

// The update-ready notice an earlier run left is withdrawn in the background: the update
// it announced is installed now, or stale.
// The update notice an earlier run or this one showed, withdrawn now (blocks).
void withdraw_update_notice(const std::shared_ptr<notice::Notifier>& notifier) {
  const auto runtime = shell::runtime_lock_dir();
  if (!runtime) return;
  updater::withdraw_stale_update_notice(runtime->parent_path(), [&notifier](uint32_t id) -> Status<std::string> {
    if (auto gone = notifier->withdraw(id); !gone) return Err(gone.error().to_string());
    return {};
  });
}

// The updater's hooks: the tray's update item (redrawn on the main thread) and the
// withdrawal of the update notice.
std::shared_ptr<updater::UpdaterHooks> updater_hooks(Application& app) {
  auto hooks = std::make_shared<updater::UpdaterHooks>();
  hooks->tray_label = [&app](std::optional<std::string> label) {
    app.shell->post_to_main([&app, label = std::move(label)] {
      if (app.lifecycle && app.lifecycle->tray) app.lifecycle->tray->set_update_label(label);
    });
  };
  hooks->withdraw_update_notice = [notifier = notice_sender(app)] { withdraw_update_notice(notifier); };
  hooks->check_now = [&app] {
    if (!app.router) return;
    (void)rt::Runtime::shared().handle().spawn([&app]() -> rt::Task<void> {
      auto checking = updater::check_now(updater::application_env(*app.managed_states, *app.command_host));
      co_await std::move(checking);
    });
  };
  return hooks;
}

// The update status for the tray and the pages, and what an earlier install left
// beside the installation.
void publish_update_status(Application& app, std::shared_ptr<commands::CommandHost> host) {
  (void)rt::Runtime::shared().handle().spawn_blocking([states = app.managed_states, host = std::move(host)] {
    const auto swept = update::sweep_leftovers(updater::program_folder());
    if (swept > 0) log::info(updater::kLogTarget, "removed what an earlier update left", {{"folders", swept}});
    updater::publish(updater::application_env(*states, *host));
  });
}

// The update announcements: the notice sender, What's new on a click, the notice's id
// recorded for its withdrawal.
void start_update_announcements(Application& app, const std::shared_ptr<commands::CommandHost>& host) {
  updater::AnnounceEnv env;
  env.updater = updater::application_env(*app.managed_states, *host);
  env.notifier = notice_sender(app);
  // Showing the window waits on the main thread, so What's new opens from the pool.
  env.on_click = [&app] { (void)rt::Runtime::shared().handle().spawn_blocking([&app] { tray::open_whats_new(app); }); };
  env.notice_shown = [](uint32_t id) {
    const auto runtime = shell::runtime_lock_dir();
    if (!runtime) return;
    if (auto recorded = updater::record_update_notice(runtime->parent_path(), id); !recorded)
      log::warn(updater::kLogTarget, "the update notice's id could not be recorded", {{"err", recorded.error()}});
  };
  updater::start_announcements(std::move(env));
}

void withdraw_stale_update_notice_soon(std::shared_ptr<notice::Notifier> notifier) {
  const auto runtime = shell::runtime_lock_dir();
  if (!runtime) return;
  (void)rt::Runtime::shared().handle().spawn_blocking([dir = runtime->parent_path(), notifier] {
    updater::withdraw_stale_update_notice(dir, [&notifier](uint32_t id) -> Status<std::string> {
      if (auto gone = notifier->withdraw(id); !gone) return Err(gone.error().to_string());
      return {};
    });
  });
}

// "Show in Dock while open" re-applied for the main window as it is now.
class AppDockPresence final : public commands::DockPresence {
 public:
  explicit AppDockPresence(Application& app) : app_(app) {}
  void apply_for_main_window() override { lifecycle::apply_presence(app_, lifecycle::main_window_is_visible(app_)); }

 private:
  Application& app_;
};

// The meeting state, empty, over the application's data folder; its notes runner is
// made on first use over the states.
std::shared_ptr<meeting::MeetingState> meeting_state(const std::shared_ptr<commands::ManagedStates>& states) {
  meeting::MeetingStateEnv env;
  env.data_folder = []() -> Result<std::filesystem::path, std::string> {
    auto paths = resolve_app_paths();
    if (!paths) return Err(paths.error());
    return paths->data_dir;
  };
  env.make_notes_runner = meeting::notes_runner_maker(states);
  env.store_moved_aside = meeting::store_damage_notice(states);
  return std::make_shared<meeting::MeetingState>(std::move(env));
}

// Push-to-talk over the X display: the key sources, the recognizer, the capture and
// the overlay, with notices whose clicks open the main window.
void start_push_to_talk(Application& app) {
  std::shared_ptr<AppState> state = app.state;
  shell::Shell& shell = *app.shell;
  auto settings_events = std::make_shared<WebViewSettingsEvents>(shell);
  auto notices = std::make_shared<hotkey::DesktopNotices>(notice_sender(app));
  auto ui = std::make_shared<shell::ShellUi>(shell);
  dravo::hotkey::OverlayContext overlay{ui, std::make_shared<std::atomic<uint64_t>>(0)};

  hotkey::PushToTalkEnv env;
  env.app = state;
  if (auto shortcuts = dravo::hotkey::make_x11_global_shortcuts()) {
    env.shortcuts = *shortcuts;
  } else {
    log::warn(kHotkeyTarget, "global shortcuts are unavailable without an X display", {{"err", shortcuts.error()}});
  }
  // On a Wayland desktop with the shortcut portal the keys go through it (refused: the
  // warning says so and the X display's grabs stay).
  if (dravo::hotkey::wayland::session_backends().hold_key ==
      dravo::hotkey::wayland::HoldKeyBackend::GlobalShortcutsPortal)
    if (auto portal = hotkey::open_portal_keys(*state, env.shortcuts, app.background ? notices->app_hook() : nullptr))
      env.shortcuts = *portal;
  // No X display and no portal: the keys come only from the compositor's bindings of
  // `dravo-app --ptt`, and push-to-talk still starts.
  if (!env.shortcuts &&
      dravo::hotkey::wayland::session_backends().hold_key != dravo::hotkey::wayland::HoldKeyBackend::X11KeyTap) {
    log::info(kHotkeyTarget, "dictation keys come from the compositor's bindings of dravo-app --ptt");
    env.shortcuts = std::make_shared<dravo::hotkey::wayland::CommandOnlyShortcuts>();
  }
  const char* current_desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // sway names itself to its children by its IPC socket, whatever the session says.
  const std::string desktop_name =
      current_desktop && *current_desktop ? current_desktop : (std::getenv("SWAYSOCK") ? "sway" : "");
  state->set_desktop_keys(
      hotkey::desktop_keys_of(*state, env.shortcuts, std::getenv("WAYLAND_DISPLAY") != nullptr, desktop_name));
  env.taps = dravo::hotkey::x11_key_tap_factory();
  env.hooks.notify = notices->app_hook();
  env.hooks.settings_changed = [settings_events] { emit_settings_changed(*settings_events); };
  env.hooks.input_trusted = [] { return dravo::hotkey::x11_input_trusted(); };
  env.hooks.set_ptt_warning = [state](int kind, std::string message) {
    state->set_push_to_talk_warning(static_cast<uint8_t>(kind), std::move(message));
  };
  // The Models page follows the dictation engine's loads and unloads.
  auto residency = std::make_shared<engines::EngineResidency>(
      [&shell](const std::string& model_id, std::optional<engines::EnginePhase> phase) {
        json::Writer w;
        w.begin_object().field("modelId", model_id);
        w.field("state", phase ? std::optional<std::string>(std::string(engines::phase_word(*phase))) : std::nullopt);
        w.end_object();
        (void)shell.emit("dictation-engine-changed", w.text());
      });
  app.managed_states->manage(residency);
  env.engine_loader = residency->wrap(asr::default_engine_loader());
  env.keys = std::make_shared<config::LinuxSecretKeyStore>(std::string(kAppId));
  env.gateway = services::make_cleanup_gateway;
  env.supervisor = services::make_local_supervisor;
  env.launch_planner = services::make_launch_planner();
  env.runtime_builder = services::make_runtime_builder();
  env.exporter = services::make_telemetry_exporter();
  env.composite = services::make_composite_sink();
  auto injector = make_injector();
  app.injector = injector;
  env.focus = [injector]() -> std::optional<uint64_t> { return injector ? injector->focused_window() : std::nullopt; };
  auto paste_checks = std::make_shared<pipeline_runner::PasteCheckState>();
  app.managed_states->manage(paste_checks);
  auto managed_push_to_talk = std::make_shared<ManagedPushToTalk>(nullptr);
  env.repaste_press =
      repaste_press(state, managed_push_to_talk, injector, delivery_context(state, notices, paste_checks));
  auto dictations = app.dictations_in_flight;
  // Only the X display shows every client's key presses and clicks (what tells that the
  // cursor may have moved since Dravo's last paste).
  const auto& backends = dravo::hotkey::wayland::session_backends();
  std::shared_ptr<hotkey::InputActivity> input_activity;
  if (backends.clipboard == dravo::hotkey::wayland::ClipboardBackend::X11 &&
      backends.paste == dravo::hotkey::wayland::PasteBackend::XTest)
    input_activity = hotkey::watch_x11_input();
  // Where a field on the accessibility bus has the focus, its own text tells what is
  // before the cursor: an X window by its program, a window the desktop numbered itself
  // by the bus's active window.
  // The compositor's own injector numbers windows by its toplevel list (see make_injector).
  const bool toplevels = backends.clipboard == dravo::hotkey::wayland::ClipboardBackend::DataControl &&
                         backends.paste != dravo::hotkey::wayland::PasteBackend::RemoteDesktopPortal;
  std::function<std::optional<std::string>(uint64_t)> before_cursor =
      [caret = hotkey::AccessibleCaret::start(), toplevels](uint64_t target) -> std::optional<std::string> {
    switch (hotkey::caret_source(target, toplevels)) {
      case hotkey::CaretSource::None: return std::nullopt;
      case hotkey::CaretSource::ActiveWindow: return caret->before_caret(std::nullopt);
      case hotkey::CaretSource::X11Owner: break;
    }
    const auto pid = hotkey::x11_window_pid(target);
    return pid ? caret->before_caret(*pid) : std::nullopt;
  };
  env.capture_services = [injector, notices, state, dictations, paste_checks, input_activity,
                          before_cursor](hotkey::PipelineShared shared) {
    shared.injector = injector;
    shared.input_activity = input_activity;
    shared.desktop_before_cursor = before_cursor;
    shared.post_notice = notices->poster();
    shared.delivery = delivery_context(state, notices, paste_checks);
    shared.runs_in_flight = dictations;
    return hotkey::CaptureServices{std::make_shared<hotkey::PipelineSink>(shared),
                                   std::make_shared<hotkey::LifecyclePrewarmer>(shared)};
  };
  env.capture = std::make_shared<hotkey::RealDictationCapture>();
  // A live stream's own engine (Instant) is the dictation engine the Models page shows too.
  env.recognizer = [residency](std::shared_ptr<app::engines::RealAsrLifecycle> lifecycle) {
    return std::make_shared<hotkey::RealLiveRecognizer>(std::move(lifecycle), hotkey::silero_vad_factory(),
                                                        residency->wrap_streaming(asr::nemotron_streaming_loader()));
  };
  env.notifier = notices;
  // On sway a dictation that ends with sway still in its dictation mode (a release binding
  // dropped by a key between) gives Escape back to the windows.
  std::function<void()> recording_ended;
  if (const char* sway_socket = std::getenv("SWAYSOCK"); sway_socket && *sway_socket)
    recording_ended = [socket = std::string(sway_socket)] {
      auto left = dravo::hotkey::wayland::leave_dictation_mode(socket);
      if (!left) log::warn(kHotkeyTarget, "could not ask sway to leave its dictation mode", {{"err", left.error()}});
      else if (*left)
        log::info(kHotkeyTarget, "the dictation ended while sway was still in its dictation mode; sway left it");
    };
  env.cancel_shortcut = std::make_shared<hotkey::GlobalCancelShortcut>(
      env.shortcuts, env.hooks, [state] { return state->config().hold_to_talk_key; }, std::move(recording_ended));
  env.host = std::make_shared<hotkey::AppDictationHost>(
      state, [](const std::string& id) { return asr::resolve_legacy_model_id(id); },
      [states = app.managed_states] { meeting::cancel_notes_pass(*states); },
      app.windows.overlay_non_activating().value_or(false), [](const std::string& id) { return asr::is_cached(id); },
      [states = app.managed_states] {
        // The runner starts after push-to-talk; until then nothing has failed.
        auto runner = states->get<commands::IncludedDownloadsRunner>();
        return runner && runner->state ? dictation_download_trouble(runner->state->snapshot())
                                       : dravo::hotkey::ModelDownloadTrouble::None;
      });
  env.meetings = meeting::meeting_maintenance(app.managed_states);
  env.overlay = overlay;

  // The shortcut and hold-key commands rebind through what start-up bound with.
  auto bindings = std::make_shared<hotkey::BindingContext>(
      hotkey::BindingContext{state.get(), env.shortcuts, env.hooks, env.taps, env.focus});
  if (auto started = hotkey::HotkeyState::init(std::move(env))) {
    app.push_to_talk = std::move(*started);
    app.managed_states->manage(bindings);
    managed_push_to_talk->store(app.push_to_talk.get(), std::memory_order_release);
  } else {
    log::error(kHotkeyTarget, "failed to initialize push-to-talk", {{"err", started.error()}});
    state->set_push_to_talk_warning(
        0, fmt::format("Push-to-talk could not start: {}. Restart Dravo to try again.", started.error()));
  }
  emit_settings_changed(*settings_events);
  // The included-model downloads need push-to-talk's state, so they start after it.
  // Their rows reach every page as "included-downloads-changed".
  auto local_files = local_model_files();
  app.managed_states->manage(local_files);
  auto included_env = make_app_env(
      state, app.push_to_talk,
      {.settings_changed = [settings_events] { emit_settings_changed(*settings_events); },
       .emit = [&shell](std::string_view event, const std::string& payload) { (void)shell.emit(event, payload); }},
      local_files);
  app.included_models = start_included_models(included_env);
  app.managed_states->manage(std::make_shared<commands::IncludedDownloadsRunner>(
      commands::IncludedDownloadsRunner{app.included_models, included_env}));
}

}  // namespace

void sweep_local_server_orphans(const std::filesystem::path& state_dir) {
  const llm::SweepReport report = llm::sweep_orphans(state_dir);
  if (report.killed == 0 && report.stale == 0) return;
  log::info(kTarget, "swept local-LLM sidecar orphans left behind by a previous session",
            {{"killed", report.killed}, {"stale", report.stale}, {"examined", report.examined}});
}

commands::Dispatch application_dispatch(Application& app) {
  auto standin = make_standin_dispatch();
  return [&app, standin](commands::CommandCall call, commands::Reply reply) {
    if (app.router) return app.router->dispatch(std::move(call), std::move(reply));
    standin(std::move(call), std::move(reply));
  };
}

FirstWindow first_window(bool setup_unfinished, bool background, bool reopen) {
  if (setup_unfinished) return FirstWindow::ShowNoTarget;
  if (!background || reopen) return FirstWindow::ShowHome;
  return FirstWindow::Hidden;
}

void show_first_window(Application& app, bool setup_unfinished, bool reopen) {
  Status<std::string> shown;
  switch (first_window(setup_unfinished, app.background, reopen)) {
    case FirstWindow::ShowNoTarget: shown = app.show_main(std::nullopt); break;
    case FirstWindow::ShowHome: shown = app.show_main(shell::NavTarget::Home); break;
    case FirstWindow::Hidden: return;
  }
  if (!shown) std::fprintf(stderr, "[startup] failed to show the app window: %s\n", shown.error().c_str());
}

void sync_launch_at_login(const shell::LaunchAtLogin& helper, bool setup_unfinished, bool launch_at_login_wanted) {
  bool enabled = false;
  if (auto on = helper.is_enabled()) {
    enabled = *on;
  } else {
    log::warn(kTarget, "could not read the launch-at-login entry", {{"err", on.error()}});
  }
  if (auto r = shell::ensure_launch_at_login(setup_unfinished && launch_at_login_wanted, enabled, helper); !r)
    log::warn(kTarget, "could not register launch-at-login", {{"err", r.error()}});
}

void handle_window_event(Application& app, const std::string& label, shell::WindowEvent event) {
  if (label != shell::kMainLabel) return;
  if (event == shell::WindowEvent::Focused) return lifecycle::on_main_window_focused(app);
  // After a wipe the next start must find no data: nothing is written any more.
  if (lifecycle::may_save_window_state(app)) shell::save_main_window(*app.shell, app.window_state_path);
  log::info("dravo_app::window", "the main window was closed");
  lifecycle::apply_presence(app, false);
}

void BuiltInStartupSteps::power_watch(Application& app) { lifecycle::start_power_watch(app); }

void BuiltInStartupSteps::local_profile(Application& app) {
  local_profile::spawn_resolve(local_profile::application_env(app));
}

void BuiltInStartupSteps::assistant(Application& app) { assistant::start_assistant(app); }

void BuiltInStartupSteps::calendar(Application& app) { lifecycle::start_calendar_tasks(app); }

void BuiltInStartupSteps::orphan_sweep(Application& app) {
  sweep_local_server_orphans(app.state->config_path().parent_path() / "local-llm");
}

void BuiltInStartupSteps::push_to_talk(Application& app) { start_push_to_talk(app); }

void BuiltInStartupSteps::speed_check(Application& app) { speed_check::spawn(speed_check::application_env(app)); }

void BuiltInStartupSteps::meeting_shortcut(Application& app) { meeting::install_meeting_shortcut(app); }

Status<std::string> BuiltInStartupSteps::menus_and_tray(Application& app) {
  if (auto r = lifecycle::install_application_menu(app); !r) return Err(r.error());
  return lifecycle::install_tray_icon(app);
}

void BuiltInStartupSteps::attention(Application& app) { lifecycle::start_attention(app); }

bool BuiltInStartupSteps::update_state(Application& app) {
  return updater::settle_reopen_at_start(updater::state_file(app.state->config_path().parent_path()),
                                         AppInfo::current().version);
}

void BuiltInStartupSteps::update_announcement(Application& app) {
  withdraw_stale_update_notice_soon(notice_sender(app));
  start_update_announcements(app, app.command_host);
}

void BuiltInStartupSteps::crash_reporter(Application& app) {
  auto paths = resolve_app_paths();
  settings::spawn_crash_reporter(paths ? Result<std::filesystem::path, std::string>(paths->log_dir)
                                       : Result<std::filesystem::path, std::string>(Err(paths.error())),
                                 app.push_to_talk->trace_sink);
}

Status<std::string> run_setup(Application& app) {
  shell::Shell& shell = *app.shell;
  // 1. No Dock presence until a window is open (recorded only on this desktop).
  if (auto r = shell.set_regular_presence(false); !r) return Err(r.error());

  // 2. The settings state.
  auto initialized = AppState::init();
  if (!initialized) {
    std::fprintf(stderr, "[settings] failed to initialize app state: %s\n", initialized.error().c_str());
    return Err(initialized.error());
  }
  app.state = std::shared_ptr<AppState>(std::move(*initialized));
  std::shared_ptr<AppState> state = app.state;
  keep_app_files_private();
  app.neighbours.show_in_dock_while_open = [state] { return state->config().show_in_dock_while_open; };

  // 3. What later steps need of the settings, read once.
  const config::AppConfig settings = state->config();
  const bool setup_unfinished = settings.setup_step.has_value();
  const bool launch_at_login_wanted = settings.launch_at_login;

  // 4. The managed states, and the router that hands the pages' calls to their bodies.
  lifecycle::prepare_lifecycle(app);
  app.managed_states->manage(std::shared_ptr<commands::DockPresence>(std::make_shared<AppDockPresence>(app)));
  app.managed_states->manage(app.state);
  // The run's one locator of the shipped local server (not owned: it lives for the process).
  app.managed_states->manage(
      std::shared_ptr<llm::RuntimeLocator>(&llm::RuntimeLocator::process(), [](llm::RuntimeLocator*) {}));
  app.managed_states->manage(meeting_state(app.managed_states));
  app.managed_states->manage(meeting::meeting_wipe(app.managed_states));
  app.managed_states->manage(updater_hooks(app));
  meeting::install_meeting_control(app, lifecycle::meeting_tray(app));
  lifecycle::manage_calendar(*app.managed_states, lifecycle::make_app_calendar(app));
  app.managed_states->manage(std::make_shared<commands::ShellWindows>(commands::ShellWindows{&shell}));
  // The Markdown exports' file dialogs (on the main thread) and the machine profile the
  // notes-writer status reads.
  const shell::RunOnMain on_main = [&shell](std::function<void()> work) { shell.run_on_main(std::move(work)); };
  app.managed_states->manage(std::shared_ptr<shell::SaveDialog>(std::make_shared<shell::GtkSaveDialog>(on_main)));
  app.managed_states->manage(std::shared_ptr<shell::FolderDialog>(std::make_shared<shell::GtkFolderDialog>(on_main)));
  app.managed_states->manage(std::make_shared<local_profile::ProfileEnv>(local_profile::application_env(app)));
  auto level_monitor = commands::make_level_monitor(
      [&shell](std::string_view event, std::string payload) { (void)shell.emit(event, std::move(payload)); },
      [state] { return settings::to_capture(state->input_order()); });
  app.managed_states->manage(level_monitor);
  // Its capture ends before the exit tears down the process's sound-server connection.
  app.exit_steps.push_back([level_monitor] { level_monitor->stop_and_join(); });
  auto command_host = std::make_shared<shell::ShellCommandHost>(shell, app.windows, app.neighbours,
                                                                [&app] { lifecycle::quit_with_confirm(app); });
  app.command_host = command_host;
  app.router = std::make_shared<commands::Router>(app.managed_states, command_host);

  BuiltInStartupSteps built_in;
  StartupSteps& steps = app.steps ? *app.steps : built_in;

  // 5-7. Sleep and wake, the machine profile, the included models.
  steps.power_watch(app);
  steps.local_profile(app);
  steps.included_models(app);

  // 8. The main window, with its saved frame.
  if (auto r = shell.build_window(shell::kMainLabel); !r) return Err(r.error());
  app.window_state_path = state->config_path().parent_path() / "window-state.json";
  shell::restore_main_window(shell, app.window_state_path, app.windows);

  // 9. The overlay: click-through, on every workspace, never focused.
  if (auto r = shell.build_window(shell::kOverlayLabel); !r) return Err(r.error());
  shell::prepare_overlay(shell, app.windows);

  // 10-11. Assistant access and the calendar.
  steps.assistant(app);
  steps.calendar(app);

  // 12. Window materials.
  shell::apply_materials(shell, app.windows);
  if (auto m = app.windows.main_material())
    app.managed_states->manage(std::make_shared<commands::MainWindowMaterial>(commands::MainWindowMaterial{*m}));
  if (auto m = app.windows.overlay_material())
    app.managed_states->manage(std::make_shared<commands::OverlayMaterial>(commands::OverlayMaterial{*m}));

  // 13. Local model servers left by an earlier run.
  steps.orphan_sweep(app);

  // 14. Push-to-talk.
  steps.push_to_talk(app);
  if (app.push_to_talk) {
    app.managed_states->manage(app.push_to_talk);
    app.managed_states->manage(services::dictation_side(app.push_to_talk));
  }

  // 15-20. Speed check, meeting shortcut, menus and tray, attention.
  if (!setup_unfinished) steps.speed_check(app);
  steps.meeting_shortcut(app);
  if (auto r = steps.menus_and_tray(app); !r) return Err(r.error());
  steps.attention(app);
  publish_update_status(app, command_host);

  // 21. The first window.
  const bool reopen = steps.update_state(app);
  show_first_window(app, setup_unfinished, reopen);

  // 22. Launch at login.
  if (!app.launch_at_login) app.launch_at_login = shell::LaunchAtLogin::for_this_session();
  sync_launch_at_login(*app.launch_at_login, setup_unfinished, launch_at_login_wanted);

  // 23-24. Update announcement and crash reporter.
  steps.update_announcement(app);
  if (app.push_to_talk) steps.crash_reporter(app);
  log::info("dravo_app::startup", "dravo-app started", {{"push_to_talk", app.push_to_talk != nullptr}});
  return {};
}

}  // namespace dravo::app
