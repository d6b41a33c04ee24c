/*
 * Joins the lifecycle code to the running Linux desktop application: quit dialog, menu, tray icon,
 * power watch and the list of things that need the user's attention. The steps fill sets of
 * callbacks over the Application and keep long-lived objects in app.lifecycle, which parts() makes
 * on first use. Callbacks look up the tray and the native window when they run, so they cope with
 * either being absent. Many capture the Application by reference, so it must outlive them.
 */
#include "app/lifecycle/app_steps.h"
#include "app/update/app_updater.h"

#include <cstdio>

#include "app/assistant/state.h"
#include "app/base/application.h"
#include "app/calendar/app.h"
#include "app/lifecycle/attention_publisher.h"
#include "app/lifecycle/calendar_control.h"
#include "app/lifecycle/linux_desktop.h"
#include "app/lifecycle/menu.h"
#include "app/lifecycle/permissions.h"
#include "app/lifecycle/power_response.h"
#include "app/lifecycle/presence.h"
#include "app/meeting/start_app.h"
#include "app/shell/linux_shell.h"
#include "app/shell/single_instance.h"
#include "app/state/app_state.h"
#include "app/tray/tray.h"
#include "app/tray/tray_actions.h"
#include "app/tray/tray_steps.h"
#include "asr/included_downloads.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/capture/audio_backend.h"
#include "core/hotkey/x11/linux_x11_key_tap.h"
#include "core/pipeline_runner/delivery/x11/paste_check.h"
#include "power/linux_logind_power_watch.h"

namespace dravo::app::lifecycle {

namespace {

constexpr std::string_view kTrayTarget = "dravo_app::tray";

shell::LinuxShell* linux_shell(Application& app) { return dynamic_cast<shell::LinuxShell*>(app.shell); }

// Makes the parts on demand, so a step that stores something here does not depend on
// prepare_lifecycle having run before it.
LifecycleParts& parts(Application& app) {
  if (!app.lifecycle) prepare_lifecycle(app);
  return *app.lifecycle;
}

// The facts in the order the list is built from them. Sources not registered count as
// absent.
AttentionFacts gather_facts(Application& app) {
  AttentionFacts f;
  const capture::MicProbe mic = capture::probe_mic_authorization();
  f.microphone = mic.status;
  // No answer, or no default source: nothing to dictate into.
  f.no_microphone = !mic.device_query_ok || !mic.device_found;
  auto state = app.managed_states->get<AppState>();
  if (state) f.first_dictation_pending = state->config().first_dictation_pending;
  f.accessibility_trusted = paste_keystroke_trusted();
  f.no_delivery = app.push_to_talk && !app.injector;
  if (auto checks = app.managed_states->get<pipeline_runner::PasteCheckState>())
    f.last_paste_failure = checks->last().cause;
  if (state) {
    f.push_to_talk_warning = state->push_to_talk_warning();
    f.config_warning = state->config_warning();
  }
  if (app.included_models) f.included_downloads = app.included_models->snapshot();
  auto assistants = app.managed_states->get<assistant::AssistantState>();
  // Repairs are listed only while meeting assistants are allowed; without settings to tell, they
  // are left out. The client is carried over by number, so the two client enums must keep the same
  // values.
  if (assistants && state && state->config().meeting_assistant_access != config::MeetingAssistantAccess::Off)
    for (const assistant::RepairFact& r : assistants->repairs())
      f.assistant_repairs.push_back(
          {static_cast<AssistantClient>(r.client),
           r.action == assistant::ConnectAction::Repair ? RepairAction::Repair : RepairAction::Reconnect});
  // A row that is not Reconnect is shown as NeedsAdmin, so a further state from needs_you would
  // need its own case here. The provider is cast by number, like the assistant client above.
  if (auto calendar = app.managed_states->get<app::calendar::CalendarApp>())
    for (const auto& [provider, row] : app::calendar::current_facts(*calendar).needs_you())
      f.calendars.push_back({static_cast<CalendarProvider>(provider), row == app::calendar::CalendarRowState::Reconnect
                                                                          ? CalendarRowState::Reconnect
                                                                          : CalendarRowState::NeedsAdmin});
  return f;
}

}  // namespace

void apply_presence(Application& app, bool window_open) {
  shell::apply_presence(*app.shell, app.neighbours, window_open);
}

bool main_window_is_visible(Application& app) { return shell::main_window_is_visible(*app.shell); }

void prepare_lifecycle(Application& app) {
  // A second call must not replace the parts: that would drop the tray, power watch and publisher
  // already stored in them.
  if (app.lifecycle) return;
  app.lifecycle = std::make_shared<LifecycleParts>();
  // Opening the window without a page while a meeting records goes to the Recorder.
  app.neighbours.meeting_live = [states = app.managed_states] {
    // Looked up at each call, so a MeetingControl registered later is still found; without one, no
    // meeting counts as live.
    auto meeting = states->get<MeetingControl>();
    return meeting && meeting->live_meeting().has_value();
  };
  app.lifecycle->dialog = gtk_quit_dialog([&app]() -> void* {
    shell::LinuxShell* s = linux_shell(app);
    return s ? s->native_window(shell::kMainLabel) : nullptr;
  });
  // The permission snapshot the settings pages ask for.
  app.managed_states->manage<commands::PermissionGuidance>(std::make_shared<SystemPermissionGuidance>(system_probes()));
}

void start_power_watch(Application& app) {
  auto watch = std::make_unique<power::LinuxLogindPowerWatch>();
  install_power_watch(*watch, PowerResponseEnv{app.managed_states, {}});
  // Kept in the parts because the watch would otherwise be destroyed when this function returns.
  parts(app).power = std::move(watch);
}

// Both callbacks post to the main thread and test for the tray there, since it is installed
// separately and may be missing.
meeting::MeetingTray meeting_tray(Application& app) {
  meeting::MeetingTray tray;
  tray.status_changed = [&app](meeting::MeetingTrayStatus status) {
    app.shell->post_to_main([&app, status] {
      if (app.lifecycle && app.lifecycle->tray) app.lifecycle->tray->set_meeting(status);
    });
  };
  tray.warning = [&app](std::string_view note) {
    // The note is copied because the view may no longer be valid when the posted work runs.
    app.shell->post_to_main([&app, text = std::string(note)] {
      if (app.lifecycle && app.lifecycle->tray) app.lifecycle->tray->set_meeting_note(text);
    });
    return true;
  };
  return tray;
}

QuitEnv quit_env(Application& app) {
  QuitEnv env;
  env.states = app.managed_states;
  env.show_window = [&app](std::optional<shell::NavTarget> target) { return app.show_main(target); };
  env.request_exit = [&app](int code) { app.shell->request_exit(code); };
  env.dialog = parts(app).dialog;
  return with_defaults(std::move(env));
}

void quit_with_confirm(Application& app) {
  QuitEnv env = quit_env(app);
  // The dialog is GTK's: it is opened on the main thread.
  app.shell->run_on_main([env] { lifecycle::quit_with_confirm(env); });
}

// An action whose target is missing does nothing: no updater hooks, no tray, or no native main
// window.
void handle_menu_event(Application& app, std::string_view item) {
  MenuEnv env;
  env.show_window = [&app](std::optional<shell::NavTarget> target) { return app.show_main(target); };
  env.quit = [&app] { quit_with_confirm(app); };
  env.check_for_updates = [&app] {
    if (auto hooks = app.managed_states->get<updater::UpdaterHooks>(); hooks && hooks->check_now) hooks->check_now();
  };
  env.meeting_action = [&app] { return app.lifecycle && app.lifecycle->tray && app.lifecycle->tray->app_meeting(); };
  env.toggle_full_screen = [&app] {
    if (shell::LinuxShell* s = linux_shell(app)) {
      if (void* w = s->native_window(shell::kMainLabel)) toggle_full_screen(w);
    }
  };
  lifecycle::handle_menu_event(env, item);
}

// A shell of another kind counts as success, but a Linux shell without its main window is an
// error, so that window must be created first.
Status<std::string> install_application_menu(Application& app) {
  shell::LinuxShell* s = linux_shell(app);
  if (s == nullptr) return {};
  void* main = s->native_window(shell::kMainLabel);
  if (main == nullptr) return Err(shell::missing_window_text(shell::kMainLabel));
  // The item is copied into a string before the hop to another thread, as the view may not outlast
  // this callback.
  install_accelerators(main, [&app](std::string_view item) {
    // Off the main thread: showing the window waits on it.
    std::string id(item);
    (void)rt::Runtime::shared().handle().spawn_blocking([&app, id] { handle_menu_event(app, id); });
  });
  return {};
}

// A missing runtime directory is only logged and the application goes on without a tray, while a
// failed install_tray is returned to the caller.
Status<std::string> install_tray_icon(Application& app) {
  if (linux_shell(app) == nullptr) return {};
  const std::optional<std::filesystem::path> runtime = shell::runtime_lock_dir();
  if (!runtime) {
    log::warn(kTrayTarget, "XDG_RUNTIME_DIR is not set; the tray icon is disabled this session");
    return {};
  }
  tray::TrayActions actions = tray::application_tray_actions(app);
  // Set after the general actions are filled in, so that quitting from the tray goes through the
  // same confirmation as the menu.
  actions.quit = [&app] { quit_with_confirm(app); };
  auto tray = tray::install_tray(tray::embedded_tray_image(), std::move(actions), *runtime / "tray");
  if (!tray) return Err(tray.error());
  parts(app).tray = std::move(*tray);
  return {};
}

void start_attention(Application& app) {
  AttentionOutlets outlets;
  outlets.facts = [&app] { return gather_facts(app); };
  outlets.emit = [&app](std::string payload) { return app.shell->emit("attention-changed", std::move(payload)); };
  outlets.post_to_main = [&app](std::function<void()> work) { app.shell->post_to_main(std::move(work)); };
  // An update that finds no tray is dropped, so a tray installed later shows nothing from it until
  // another update comes.
  outlets.update_tray = [&app](std::optional<TrayNote> notice, std::optional<TrayNote> fetching) {
    if (app.lifecycle && app.lifecycle->tray) app.lifecycle->tray->update(std::move(notice), std::move(fetching));
  };
  auto publisher = std::make_shared<AttentionPublisher>(std::move(outlets));
  parts(app).attention = publisher;
  // One publisher is registered under both types, so a refresh asked for through AttentionRefresh
  // reaches the same object as a direct publish.
  app.managed_states->manage<commands::AttentionRefresh>(publisher);
  app.managed_states->manage<AttentionPublisher>(publisher);
  // The list follows the microphones as Settings › Devices does, not only the next focus.
  parts(app).devices = capture::audio_backend()->watch_devices(
      [weak = std::weak_ptr<AttentionPublisher>(publisher)](capture::DeviceChange change, bool output) {
        // A source's own changes (a stream starting on it) leave the list as it is.
        if (output || change == capture::DeviceChange::Changed) return;
        // The device watch holds only a weak reference, so a change that arrives after the
        // publisher is gone is ignored.
        if (auto p = weak.lock()) p->publish();
      });
  // Comes last, so the first list goes out with the registrations and the device watch already in
  // place.
  publisher->publish();
}

void on_main_window_focused(Application& app) {
  if (app.lifecycle && app.lifecycle->attention) app.lifecycle->attention->publish();
  calendar_window_focused(app);
}

// False only while the application state reports that its data is being removed; without a state,
// saving is allowed.
bool may_save_window_state(const Application& app) { return !(app.state && app.state->removing_data()); }

}  // namespace dravo::app::lifecycle
