/*
 * Turns a chosen tray entry into work on the running application. `perform` maps an entry's id to
 * one of the callbacks in `TrayActions`, and `application_tray_actions` fills these with lambdas
 * over `app`. The meeting lambdas look their state up in `managed_states` at the moment of the
 * click, so nothing is cached between clicks. Those that show the window hand the work to a
 * blocking task, and a failure there ends in the log.
 */
#include "app/tray/tray_actions.h"

#include "app/base/application.h"
#include "app/base/managed_states.h"
#include "app/base/neighbours.h"
#include "app/meeting/control.h"
#include "app/meeting/start.h"
#include "core/base/log.h"
#include "core/base/runtime.h"

namespace dravo::app::tray {

namespace {

constexpr std::string_view kTarget = "dravo_app::tray";
constexpr std::string_view kUpdaterTarget = "dravo_app::updater";

}  // namespace

void perform(const TrayActions& actions, ItemId id, const TrayModel& model) {
  auto run = [](const std::function<void()>& action) {
    if (action) action();
  };
  switch (id) {
    case ItemId::Status:
      // The target is worked out again from the model, by the same function that gives the line
      // its text, so the click opens the page the line speaks of. "Ready" has no target, and
      // nothing is opened then.
      if (auto target = status_for(model).target; target && actions.open) actions.open(target);
      return;
    case ItemId::Open:
      if (actions.open) actions.open(std::nullopt);
      return;
    case ItemId::Record: return run(actions.record);
    case ItemId::PauseResume: return run(actions.pause_or_resume);
    case ItemId::Stop: return run(actions.stop);
    case ItemId::CancelScheduled: return run(actions.cancel_scheduled);
    case ItemId::Update: return run(actions.update);
    case ItemId::Settings:
      if (actions.open) actions.open(shell::NavTarget::SettingsGeneral);
      return;
    case ItemId::Quit: return run(actions.quit);
    case ItemId::Separator1:
    case ItemId::Separator2:
    case ItemId::Separator3: return;
  }
}

void open_whats_new(Application& app) {
  // The window comes first: when it can't be shown, the event is not emitted.
  if (auto shown = app.show_main(std::nullopt); !shown)
    return log::warn(kUpdaterTarget, "What's new could not open Dravo", {{"err", shown.error()}});
  if (auto sent = app.shell->emit("whats-new-open", "null"); !sent)
    log::warn(kUpdaterTarget, "What's new could not be asked to open", {{"err", sent.error()}});
}

bool on_app_meeting(const TrayActions& actions, const TrayModel& model) {
  for (ItemId id : items_for(model)) {
    // `items_for` lists either Record or Stop, never both. For a paused meeting the list holds
    // PauseResume and then Stop; the first is skipped and Stop is performed.
    if (id != ItemId::Record && id != ItemId::Stop) continue;
    perform(actions, id, model);
    return true;
  }
  return false;
}

TrayActions application_tray_actions(Application& app) {
  TrayActions a;
  // Off the main thread: showing the window waits on it.
  a.open = [&app](std::optional<shell::NavTarget> page) {
    (void)rt::Runtime::shared().handle().spawn_blocking([&app, page] {
      if (auto shown = app.show_main(page); !shown)
        log::warn(kTarget, "could not open Dravo from the tray", {{"err", shown.error()}});
    });
  };
  a.record = [&app] {
    auto control = app.managed_states->get<meeting::AppMeetingControl>();
    if (!control)
      return log::warn(kTarget, "could not start the meeting from the tray", {{"err", meeting::kMeetingsUnavailable}});
    meeting::start_meeting_from_tray(std::move(control));
  };
  a.pause_or_resume = [&app] {
    auto state = app.managed_states->get<meeting::MeetingState>();
    Status<std::string> done;
    if (!state) {
      done = Err(std::string(meeting::kMeetingsUnavailable));
    } else {
      // Asks the current state, not the model the menu was drawn from, so a menu that lags behind
      // still leads to the fitting call. In the other kinds neither call is made.
      switch (state->tray_status().kind) {
        case meeting::MeetingTrayStatus::Kind::Recording: done = meeting::pause_meeting(state.get()); break;
        case meeting::MeetingTrayStatus::Kind::Paused: done = meeting::resume_meeting(state.get()); break;
        default: break;
      }
    }
    if (!done) log::warn(kTarget, "meeting pause failed", {{"err", done.error()}});
  };
  a.stop = [&app] {
    auto state = app.managed_states->get<meeting::MeetingState>();
    if (auto stopped = meeting::stop_meeting(state.get()); !stopped)
      log::warn(kTarget, "meeting stop failed", {{"err", stopped.error()}});
  };
  a.cancel_scheduled = [&app] {
    if (auto recordings = app.managed_states->get<commands::ScheduledRecordings>())
      recordings->cancel_scheduled_recording();
  };
  a.update = [&app] { (void)rt::Runtime::shared().handle().spawn_blocking([&app] { open_whats_new(app); }); };
  return a;
}

}  // namespace dravo::app::tray
