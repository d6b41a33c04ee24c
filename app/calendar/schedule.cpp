#include "app/calendar/schedule.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/meeting/store/invite.h"

namespace dravo::app::calendar {

namespace {

using pipeline_runner::CalendarScheduleResult;
using pipeline_runner::CalendarSignal;

std::string title_of(const dravo::meeting::MeetingInvite& i) { return i.title ? *i.title : "Meeting"; }
uint64_t lead_start(uint64_t start) { return start > kScheduleLeadMs ? start - kScheduleLeadMs : 0; }

ScheduleNote make_note(std::string sentence, ScheduleOutcome outcome, uint64_t now, uint64_t meeting_end) {
  return {std::move(sentence), now, std::max(now + kNoteShownMs, meeting_end), outcome};
}

void unquiet(const CalendarApp& app, const ScheduledRecording& r) {
  if (!r.quiet) return;
  std::lock_guard lock(app.state->memory_mu);
  app.state->memory.quieted.erase(*r.quiet);
}

void signal(const CalendarApp& app, CalendarScheduleResult r) { record_signal(app, CalendarSignal::schedule(r)); }

void notify(const CalendarApp& app, const std::string& title, const std::string& body) {
  if (!app.host.notices) return;
  if (auto shown = app.host.notices->notify(title, body); !shown)
    log::info(kTarget, "scheduled recording notice not shown", {{"err", shown.error().text}});
}

// The scheduled-start task, on the blocking pool.
void start_scheduled(const CalendarApp& app, const ScheduledRecording& r, uint64_t now) {
  const std::string title = title_of(r.invite);
  Status<std::string> started = app.host.start_meeting
                                    ? app.host.start_meeting(MeetingTrigger::Scheduled, r.invite)
                                    : Status<std::string>(Err(std::string("Meetings are not available this session.")));
  if (started) {
    signal(app, CalendarScheduleResult::Fired);
    notify(app, fmt::format("Recording {}", title),
           now > r.invite.start_ms ? "Started late." : "Dravo started the recording you scheduled.");
    return;
  }
  signal(app, CalendarScheduleResult::Refused);
  const std::string sentence = fmt::format("The {} recording didn't start. {}", title, started.error());
  {
    std::lock_guard lock(app.state->schedule_mu);
    app.state->note = make_note(sentence, ScheduleOutcome::Refused, now, r.invite.end_ms);
  }
  changed(app);
  notify(app, fmt::format("Didn't record {}", title), sentence);
}

}  // namespace

namespace {
std::chrono::milliseconds until_due_locked(const CalendarState& state, uint64_t now) {
  if (!state.scheduled) return kScheduleIdle;
  const uint64_t at = lead_start(state.scheduled->invite.start_ms);
  const uint64_t w = at > now ? at - now : 0;
  return w <= 20'000 ? std::chrono::milliseconds(w) : kScheduleIdle;
}
}  // namespace

std::chrono::milliseconds until_due(const CalendarState& state, uint64_t now) {
  std::lock_guard lock(state.schedule_mu);
  return until_due_locked(state, now);
}

void publish(const CalendarApp& app) {
  std::optional<std::string> line;
  {
    std::lock_guard lock(app.state->schedule_mu);
    if (app.state->scheduled)
      line = fmt::format("Recording at {} · {}", app.state->scheduled->clock, title_of(app.state->scheduled->invite));
  }
  if (app.host.tray_schedule_line && !app.host.tray_schedule_line(line))
    log::warn(kTarget, "could not post a tray update", {{"err", "the tray did not take the change"}});
  changed(app);
}

Status<std::string> arm(const CalendarApp& app, const std::string& id, int64_t offset, uint64_t now) {
  if (!app.state) return Err(std::string(kCannotSchedule));
  auto asking = prompt_context(app);
  if (!asking || !asking->free) return Err(std::string(kCannotSchedule));
  const CalendarEvent* e = asking->holding(id, now);
  const uint64_t latest_arm = e && e->start_ms > 60'000 ? e->start_ms - 60'000 : 0;
  if (!e || !(now < latest_arm) || e->start_ms > now + kArmAheadMs) return Err(std::string(kCannotSchedule));
  std::optional<ScheduledRecording> old;
  {
    std::lock_guard lock(app.state->schedule_mu);
    old = std::move(app.state->scheduled);
    app.state->scheduled.reset();
  }
  if (old) unquiet(app, *old);
  ScheduledRecording r;
  r.choice_id = id;
  r.invite = dravo::meeting::invite_from(*e);
  r.clock = local_clock(e->start_ms, offset);
  {
    std::lock_guard lock(app.state->memory_mu);
    auto key = dravo::calendar::prompt_key(*e);
    if (app.state->memory.quieted.insert(key).second) r.quiet = key;
  }
  const auto provider = e->provider;
  {
    std::lock_guard lock(app.state->schedule_mu);
    app.state->scheduled = std::move(r);
  }
  if (old) signal(app, CalendarScheduleResult::Replaced);
  signal(app, CalendarScheduleResult::Armed);
  log::info(kTarget, "recording scheduled", {{"provider", word(provider)}});
  publish(app);
  return {};
}

void cancel(const CalendarApp& app, uint64_t now) {
  if (!app.state) return;
  std::optional<ScheduledRecording> taken;
  {
    std::lock_guard lock(app.state->schedule_mu);
    taken = std::move(app.state->scheduled);
    app.state->scheduled.reset();
    if (taken)
      app.state->note = make_note(std::string(kCancelledNote), ScheduleOutcome::Cancelled, now, taken->invite.end_ms);
  }
  if (!taken) return;
  unquiet(app, *taken);
  log::info(kTarget, "scheduled recording cancelled");
  signal(app, CalendarScheduleResult::Cancelled);
  publish(app);
}

void revalidate(const CalendarApp& app, const Asking& asking, uint64_t now) {
  bool dropped = false;
  {
    std::lock_guard lock(app.state->schedule_mu);
    auto& r = app.state->scheduled;
    if (r && now < lead_start(r->invite.start_ms) && !asking.holding(r->choice_id, now)) {
      app.state->note = make_note(std::string(kCancelledNote), ScheduleOutcome::Cancelled, now, r->invite.end_ms);
      r.reset();
      dropped = true;
    }
  }
  if (!dropped) return;
  log::info(kTarget, "scheduled recording dropped: its meeting changed");
  signal(app, CalendarScheduleResult::Cancelled);
  publish(app);
}

std::chrono::milliseconds due(const CalendarApp& app, uint64_t now) {
  if (!app.state) return kScheduleIdle;
  auto& st = *app.state;
  {
    std::lock_guard lock(st.schedule_mu);
    if (!st.scheduled || now < lead_start(st.scheduled->invite.start_ms)) return until_due_locked(st, now);
  }
  auto asking = prompt_context(app);
  std::optional<ScheduledRecording> to_start;
  std::optional<CalendarScheduleResult> ended;
  {
    std::lock_guard lock(st.schedule_mu);
    if (!st.scheduled) return until_due_locked(st, now);
    auto& r = *st.scheduled;
    // A meeting already over was slept through, never cancelled: a short one ends
    // before its 5 minutes of grace are up.
    if (r.invite.start_ms + kMissedAfterMs < now || r.invite.end_ms <= now) {
      st.note = make_note(fmt::format("The {} recording didn't start: this computer was asleep.", title_of(r.invite)),
                          ScheduleOutcome::Missed, now, r.invite.end_ms);
      ended = CalendarScheduleResult::Missed;
    } else if (!asking || !asking->holding(r.choice_id, now)) {
      st.note = make_note(std::string(kCancelledNote), ScheduleOutcome::Cancelled, now, r.invite.end_ms);
      ended = CalendarScheduleResult::Cancelled;
    } else {
      to_start = std::move(r);
    }
    st.scheduled.reset();
  }
  publish(app);
  if (ended) {
    log::info(kTarget, "scheduled recording not started");
    signal(app, *ended);
  }
  if (to_start) {
    CalendarApp copy = app;
    auto work = [copy, r = std::move(*to_start), now] { start_scheduled(copy, r, now); };
    if (app.host.spawn_blocking) app.host.spawn_blocking(std::move(work));
    else work();
  }
  return until_due(st, now);
}

}  // namespace dravo::app::calendar
