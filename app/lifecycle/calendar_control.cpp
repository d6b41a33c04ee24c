/*
 * Joins the calendar module to the running application by giving it a table of callbacks for
 * settings, page events, meetings, notices and the tray. make_app_calendar builds the shared
 * calendar state and that table, and manage_calendar publishes the result under each interface its
 * callers look up. start_calendar_tasks must come after that, because it fetches the managed
 * CalendarApp and does nothing without one. Background tasks take copies of CalendarApp that share
 * one state, so a halt or a denied access is seen by all of them.
 */
#include "app/lifecycle/calendar_control.h"

#include <mutex>

#include "app/base/application.h"
#include "app/base/neighbours.h"
#include "app/calendar/accounts.h"
#include "app/calendar/desktop.h"
#include "app/calendar/loops.h"
#include "app/calendar/prompt.h"
#include "app/calendar/schedule.h"
#include "app/lifecycle/lifecycle_parts.h"
#include "app/lifecycle/permissions.h"
#include "app/meeting/start.h"
#include "app/state/app_state.h"
#include "app/tray/tray.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/calendar/google.h"
#include "core/calendar/microsoft.h"
#include "core/config/linux_secret_key_store.h"
#include "core/meeting/store/invite.h"
#include "notice/notifier.h"
#include "os-calendar/os_calendar.h"

namespace dravo::app::lifecycle {

namespace cal = app::calendar;

namespace {

constexpr std::string_view kTarget = cal::kTarget;
constexpr uint8_t kRecorderPage = 4;

// Clamps a negative time to 0, since a plain cast would turn -1 into 18446744073709551615, a
// moment in the far future.
uint64_t as_ms(int64_t ms) { return ms < 0 ? 0 : static_cast<uint64_t>(ms); }

// The calendar's notices through the application's one notice sender. The prompt is the
// one "dravo-calendar" notice (a new one replaces the last) with its "Record meeting"
// action; a click on either settles the prompt it showed. A scheduled recording's notice
// opens the Recorder.
class DesktopPromptNotices final : public cal::PromptNotices {
 public:
  explicit DesktopPromptNotices(Application& app) : sender_(notice_sender(app)) {}

  // Without a server every post fails on its own; nothing to find out first.
  bool usable() override { return true; }
  // The notice's id is kept only when the server accepted it, so withdraw_prompts and close_shown
  // can close it later. A failed post leaves nothing to withdraw and hands its message back to the
  // caller.
  cal::NoticeOutcome post_prompt(const std::string& title, const std::string& body,
                                 std::function<void()> clicked) override {
    notice::NoticeRequest request{title, body, kRecorderPage, "dravo-calendar"};
    request.action = "Record meeting";
    request.thread_id = "dravo-calendar";
    request.on_click = std::move(clicked);
    // The prompt stays open for minutes and is withdrawn when it ends: its notice stays
    // as long, rather than closing after the server's few seconds.
    request.stays_until_answered = true;
    auto shown = sender_->show(request);
    if (!shown) return Err(cal::NoticeFailure{false, shown.error().message});
    // Taken after show has returned, so a slow server never holds up a withdrawal that is waiting
    // for mu_.
    std::lock_guard lock(mu_);
    prompts_.push_back(*shown);
    return {};
  }
  // Closed on the blocking pool: the sleep path that calls this never waits for the server.
  void withdraw_prompts() override {
    std::vector<notice::NoticeId> ids;
    {
      std::lock_guard lock(mu_);
      // Swapping empties the list under the lock, so a concurrent close_shown cannot withdraw the
      // same ids again, and the lock is free before the server is called.
      ids.swap(prompts_);
    }
    // With nothing posted no task is queued. The task below captures the sender and the ids rather
    // than this object, so it stays valid whatever happens to the object meanwhile.
    if (ids.empty()) return;
    (void)rt::Runtime::shared().handle().spawn_blocking([sender = sender_, ids] {
      for (notice::NoticeId id : ids)
        if (auto closed = sender->withdraw(id); !closed)
          log::debug(kTarget, "a calendar prompt notice could not be withdrawn", {{"err", closed.error().message}});
    });
  }
  // At exit: a prompt's notice stays until withdrawn, and nobody would answer it now.
  void close_shown() {
    // Withdraws on the calling thread, unlike withdraw_prompts: a task left to the pool could
    // still be queued when the process ends.
    std::vector<notice::NoticeId> ids;
    {
      std::lock_guard lock(mu_);
      ids.swap(prompts_);
    }
    for (notice::NoticeId id : ids)
      if (auto closed = sender_->withdraw(id); !closed)
        log::debug(kTarget, "a calendar prompt notice could not be withdrawn", {{"err", closed.error().message}});
  }
  // Posts under a tag of its own, so it does not replace an open prompt. The id is not kept, so
  // neither withdraw_prompts nor close_shown closes this notice.
  cal::NoticeOutcome notify(const std::string& title, const std::string& body) override {
    notice::NoticeRequest request{title, body, kRecorderPage, "dravo-calendar-schedule"};
    request.thread_id = "dravo-calendar";
    auto shown = sender_->show(request);
    if (!shown) return Err(cal::NoticeFailure{false, shown.error().message});
    return {};
  }

 private:
  std::shared_ptr<notice::Notifier> sender_;
  std::mutex mu_;
  std::vector<notice::NoticeId> prompts_;
};

// The callbacks share ownership of the settings state and the managed states, but hold the shell
// as a plain pointer and the application by reference, so both must outlive the host. Meeting and
// dictation services are looked up at each call, which lets the host be built before they are
// managed.
cal::CalendarHost host_of(Application& app) {
  cal::CalendarHost h;
  std::shared_ptr<AppState> state = app.state;
  auto states = app.managed_states;
  shell::Shell* shell = app.shell;
  if (state) {
    h.settings = [state]() -> std::optional<config::AppConfig> { return state->config(); };
    h.update_settings = [state](const std::function<void(config::AppConfig&)>& change) {
      return state->update_config(change);
    };
    // Asks for a writable configuration only to learn whether a write would be refused; the
    // configuration itself is dropped and the error passed on.
    h.settings_writable = [state]() -> Status<std::string> {
      auto gate = state->config_for_write();
      if (!gate) return Err(gate.error());
      return {};
    };
  }
  h.emit = [shell](std::string_view event, const std::string& payload) {
    return shell->emit(event, payload).has_value();
  };
  h.settings_changed = [shell, states] {
    (void)shell->emit("settings-changed", "null");
    if (auto attention = states->get<commands::AttentionRefresh>()) attention->publish_soon();
  };
  // The signal is dropped when there is no dictation side or it has no trace sink.
  h.record_signal = [states](const pipeline_runner::CalendarSignal& s) {
    auto dictation = states->get<commands::DictationSide>();
    if (auto sink = dictation ? dictation->trace_sink() : nullptr) sink->record_calendar(s);
  };
  h.meeting_recording = [states] {
    auto meetings = states->get<meeting::MeetingState>();
    return meetings && meetings->live_meeting_id().has_value();
  };
  // Hands a refusal back as a sentence for the caller to use, while start_or_show_refusal returns
  // nothing.
  h.start_meeting = [states](cal::MeetingTrigger trigger,
                             std::optional<cal::MeetingInvite> invite) -> Status<std::string> {
    auto control = states->get<meeting::AppMeetingControl>();
    if (!control) return Err(std::string(meeting::kMeetingsUnavailable));
    auto started = control->start(trigger, std::move(invite));
    if (!started) return Err(started.error().sentence);
    return {};
  };
  h.start_or_show_refusal = [states](cal::MeetingTrigger trigger, std::optional<cal::MeetingInvite> invite) {
    if (auto control = states->get<meeting::AppMeetingControl>())
      control->start_or_show_refusal(trigger, std::move(invite));
  };
  // The host and the exit step share one object, so the exit step sees the ids of prompts posted
  // through the host.
  auto notices = std::make_shared<DesktopPromptNotices>(app);
  app.exit_steps.push_back([notices] { notices->close_shown(); });
  h.notices = notices;
  // The lifecycle and its tray are checked inside the posted task, as they may be absent when it
  // runs. The true returned says only that the line was handed over, not that a tray shows it.
  h.tray_schedule_line = [&app](std::optional<std::string> line) {
    app.shell->post_to_main([&app, line = std::move(line)] {
      if (app.lifecycle && app.lifecycle->tray) app.lifecycle->tray->set_schedule_line(line);
    });
    return true;
  };
  h.show_recorder = [&app]() -> Status<std::string> {
    app.shell->post_to_main([&app] {
      if (auto shown = app.show_main(shell::NavTarget::MeetingsRecorder); !shown)
        log::warn(kTarget, "a calendar prompt click could not open the Recorder", {{"error", shown.error()}});
    });
    // Success means the request was posted; a window that then fails to open is only logged.
    return {};
  };
  h.spawn_blocking = [](std::function<void()> work) { (void)rt::Runtime::shared().spawn_blocking(std::move(work)); };
  return h;
}

// A reachable notification server is granted; none is not applicable (never asked).
void refresh_notice_permission(const cal::CalendarApp& calendar) {
  (void)rt::Runtime::shared().spawn_blocking([calendar] {
    // Every status other than Authorized is noted as NotApplicable, so a denial is never reported
    // from here.
    const auto status = system_probes().notifications();
    cal::note_notifications(calendar, status == NotificationStatus::Authorized ? cal::NoticePermission::Granted
                                                                               : cal::NoticePermission::NotApplicable);
  });
}

}  // namespace

void AppCalendar::withdraw() { cal::withdraw(app_); }
void AppCalendar::withdraw_prompt() { cal::withdraw(app_); }
void AppCalendar::cancel_scheduled_recording() { cal::cancel(app_, cal::now_ms(app_.host)); }

void AppCalendar::stop_for_wipe() {
  if (!app_.state) return;
  // Halting comes first, so calendar_window_focused already turns back while the sign-in, the
  // prompt and the scheduled recording are being cleared.
  app_.state->halt();
  (void)app_.state->cancel_sign_in(std::nullopt);
  cal::withdraw(app_);
  std::lock_guard lock(app_.state->schedule_mu);
  app_.state->scheduled.reset();
}

// Answers nothing both when there is no prompt context and when the choice cannot be linked at
// this time. The context is held in a local until the invite is built, because the event pointer
// may point into it.
std::optional<dravo::meeting::MeetingInvite> AppCalendar::linkable(std::string_view choice_id, uint64_t now) {
  auto asking = cal::prompt_context(app_);
  if (!asking) return std::nullopt;
  const auto* e = asking->linkable(choice_id, now);
  if (!e) return std::nullopt;
  return dravo::meeting::invite_from(*e);
}

void AppCalendar::schedule_due(int64_t now) { (void)cal::due(app_, as_ms(now)); }
void AppCalendar::evaluate_prompt(int64_t now) { cal::evaluate(app_, as_ms(now)); }
void AppCalendar::sync_soon(uint8_t providers) {
  if (!app_.state) return;
  // The number names a single provider: 0 to 2 are cast to CalendarProvider, while 3 or 255 would
  // ask for a sync with no provider named.
  if (providers > 2) return app_.state->sync_soon(std::nullopt);
  app_.state->sync_soon(static_cast<cal::CalendarProvider>(providers));
}

// Registers the same object under several interface types, so each caller finds it by the one it
// needs. The CalendarApp entry is a separate copy sharing the same state; calendar must not be
// null.
void manage_calendar(commands::ManagedStates& states, std::shared_ptr<AppCalendar> calendar) {
  states.manage(std::make_shared<cal::CalendarApp>(calendar->app()));
  states.manage(std::shared_ptr<commands::CalendarPrompt>(calendar));
  states.manage(std::shared_ptr<commands::ScheduledRecordings>(calendar));
  states.manage(std::shared_ptr<commands::CalendarWipe>(calendar));
  states.manage(std::shared_ptr<commands::MeetingCalendar>(calendar));
  states.manage(std::shared_ptr<CalendarControl>(calendar));
  states.manage(calendar);
}

std::shared_ptr<AppCalendar> make_app_calendar(Application& app) {
  cal::CalendarParts parts;
  std::optional<cal::SystemAccess> desktop;
  // Wrapped in a callback, so desktop access is requested when the callback is called and not
  // while the calendar is being built.
  desktop = cal::SystemAccess([] { return cal::request_desktop_access(os_calendar::platform::bridge()); });
  parts.registry = cal::registry(dravo::calendar::google::oauth_provider(),
                                 dravo::calendar::microsoft::oauth_provider(), std::move(desktop));
  parts.keys = std::make_shared<config::LinuxSecretKeyStore>(std::string(config::kKeyStoreService));
  parts.make_source = cal::builtin_source_factory();
  // A missing HTTP client or data directory is logged and its part left unset; the calendar is
  // still built.
  if (auto http = dravo::calendar::http::client()) parts.http = *http;
  else log::warn(kTarget, "no calendar HTTP client");
  if (auto paths = resolve_app_paths()) parts.schedule_file = paths->data_dir / "calendar" / "scheduled-recording.json";
  else log::warn(kTarget, "a scheduled recording will not outlive a restart", {{"error", paths.error()}});
  cal::CalendarApp calendar{std::make_shared<cal::CalendarState>(std::move(parts)), host_of(app)};
  // Captures a copy taken before refresh_notices is set, so the callback does not contain itself.
  // A reference to the local would dangle once this function returns.
  calendar.host.refresh_notices = [calendar = cal::CalendarApp{calendar.state, calendar.host}] {
    refresh_notice_permission(calendar);
  };
  return std::make_shared<AppCalendar>(std::move(calendar));
}

void start_calendar_tasks(Application& app) {
  auto calendar = app.managed_states->get<cal::CalendarApp>();
  if (!calendar || !calendar->state) return;
  // The tasks below run on after this function returns, so each holds its own copy.
  const cal::CalendarApp copy = *calendar;
  refresh_notice_permission(copy);
  auto runtime = rt::Runtime::shared().handle();
  (void)runtime.spawn([copy] { return cal::restore_accounts(copy); });
  // Before the loops: the schedule loop then sees the kept recording at its first turn.
  cal::restore(copy, cal::now_ms(copy.host));
  cal::start_loops(copy, runtime);
  (void)runtime.spawn_blocking([state = copy.state] {
    // A change in the desktop calendar asks for a sync of the Apple provider alone. The callback
    // shares ownership of the state, which keeps it alive for as long as the watch holds the
    // callback.
    auto watched = os_calendar::platform::watch_changes([state] { state->sync_soon(cal::CalendarProvider::Apple); });
    if (!watched) {
      // The bridge of a build without a system calendar refuses every call: that is no news.
      if (watched.error().is<os_calendar::OsCalendarError::Unsupported>())
        log::debug(kTarget, "desktop calendar changes not watched", {{"error", watched.error().to_string()}});
      else log::warn(kTarget, "desktop calendar changes not watched", {{"error", watched.error().to_string()}});
    }
  });
}

void calendar_window_focused(Application& app) {
  if (!app.managed_states) return;
  auto calendar = app.managed_states->get<cal::CalendarApp>();
  if (!calendar || !calendar->state || calendar->state->halted()) return;
  const cal::CalendarApp copy = *calendar;
  refresh_notice_permission(copy);
  // Access is checked again only after a denial, which the user may have lifted while another
  // window had the focus.
  if (!copy.state->desktop_denied()) return;
  (void)rt::Runtime::shared().handle().spawn(
      [copy] { return cal::recheck_access(copy, os_calendar::platform::bridge()); });
}

}  // namespace dravo::app::lifecycle
