/*
 * Holds at most one armed recording in a shared slot and takes it to its end: started, cancelled,
 * missed or refused. arm and restore fill the slot; cancel, revalidate and due empty it, and
 * publish then brings the tray line, the kept file and the facts into step. A recording read back
 * from disk has a thin invite and stays marked restored until revalidate, or due itself, finds its
 * meeting in a calendar. schedule_mu guards the slot and the note, memory_mu the quieted prompts;
 * the two are taken one after the other, never nested.
 */
#include "app/calendar/schedule.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/meeting/store/invite.h"

namespace dravo::app::calendar {

namespace {

using pipeline_runner::CalendarScheduleResult;
using pipeline_runner::CalendarSignal;

std::string title_of(const dravo::meeting::MeetingInvite& i) { return i.title ? *i.title : "Meeting"; }
// Times are unsigned, so a start within the first 10 s of the epoch gives 0 instead of wrapping
// round to a huge value.
uint64_t lead_start(uint64_t start) { return start > kScheduleLeadMs ? start - kScheduleLeadMs : 0; }

// The note lasts an hour or until the meeting ends, whichever is later. Noted at 10:07, a meeting
// ending 10:30 keeps it until 11:07, one ending 12:00 until 12:00. An end of 0 means just the
// hour.
ScheduleNote make_note(std::string sentence, ScheduleOutcome outcome, uint64_t now, uint64_t meeting_end) {
  return {std::move(sentence), now, std::max(now + kNoteShownMs, meeting_end), outcome};
}

// A recording read back at start-up whose calendar has not been read since: that its
// meeting is not cached yet says nothing about the meeting.
bool unconfirmed(const ScheduledRecording& r, const Asking& asking) {
  return r.restored && !asking.last_synced.contains(r.invite.provider);
}

// quiet is set only when arming added the key itself, so a prompt that was already quieted for
// another reason stays quieted. Takes memory_mu; call it without schedule_mu held.
void unquiet(const CalendarApp& app, const ScheduledRecording& r) {
  if (!r.quiet) return;
  std::lock_guard lock(app.state->memory_mu);
  app.state->memory.quieted.erase(*r.quiet);
}

void signal(const CalendarApp& app, CalendarScheduleResult r) { record_signal(app, CalendarSignal::schedule(r)); }

// The kept form of an armed recording: its choice id (which names the provider, the
// start and the event), its clock, its title and its end.
std::string kept_json(const ScheduledRecording& r) {
  // Attendees and the other invite details are not kept, so a restored recording lacks them until
  // its calendar is read.
  json::Value o = json::Value::object();
  o.set("choiceId", r.choice_id);
  o.set("clock", r.clock);
  o.set("title", r.invite.title ? json::Value(*r.invite.title) : json::Value(nullptr));
  o.set("endMs", r.invite.end_ms);
  return json::to_string(o);
}

// Rebuilds a recording from its kept text, or gives nothing when a needed field is absent or
// malformed. A missing or null title is accepted. "google/1741082400000/a" splits at its first two
// slashes into provider, start and event id.
std::optional<ScheduledRecording> from_kept(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto* id = v->find("choiceId") ? v->find("choiceId")->as_string() : nullptr;
  const auto* clock = v->find("clock") ? v->find("clock")->as_string() : nullptr;
  const auto* end = v->find("endMs");
  if (!id || !clock || !end || !end->as_u64()) return std::nullopt;
  // "{provider}/{start}/{event id}"; the event id may hold "/" itself.
  const size_t a = id->find('/');
  // Without a first slash the search is skipped, since npos + 1 would wrap to 0 and search from
  // the beginning. The next check also rejects an empty event id.
  const size_t b = a == std::string::npos ? a : id->find('/', a + 1);
  if (b == std::string::npos || b + 1 >= id->size()) return std::nullopt;
  ScheduledRecording r;
  const std::string_view provider = std::string_view(*id).substr(0, a);
  bool known = false;
  for (auto p : {CalendarProvider::Google, CalendarProvider::Microsoft, CalendarProvider::Apple})
    if (word(p) == provider) {
      r.invite.provider = p;
      known = true;
    }
  uint64_t start = 0;
  const std::string digits = id->substr(a + 1, b - a - 1);
  // Checked before stoull, which throws on empty or overflowing text and accepts a sign or leading
  // spaces. Nineteen digits reach at most 9,999,999,999,999,999,999, which fits 64 bits; twenty
  // might not.
  if (!known || digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  start = std::stoull(digits);
  r.choice_id = *id;
  r.clock = *clock;
  r.invite.event_id = id->substr(b + 1);
  r.invite.start_ms = start;
  r.invite.end_ms = *end->as_u64();
  if (const auto* t = v->find("title"); t && t->as_string()) r.invite.title = *t->as_string();
  r.restored = true;
  return r;
}

// Keeps the armed recording on disk, or removes the file when nothing is armed.
void keep_on_disk(const CalendarApp& app) {
  // An empty path means this state keeps nothing on disk. Failures further down are logged and no
  // more: the recording stays armed in memory.
  const auto& path = app.state->schedule_file();
  if (path.empty()) return;
  std::optional<std::string> text;
  {
    std::lock_guard lock(app.state->schedule_mu);
    // The text is built under the lock and written after it, so slow disk work does not hold up
    // other users of the slot.
    if (app.state->scheduled) text = kept_json(*app.state->scheduled);
  }
  if (!text) {
    std::error_code ec;
    // Removing a file that is not there is no error, so publishing with nothing armed is quiet.
    std::filesystem::remove(path, ec);
    if (ec) log::warn(kTarget, "the scheduled recording's file could not be removed", {{"error", ec.message()}});
    return;
  }
  if (auto dir = create_private_dir(path.parent_path()); !dir) {
    log::warn(kTarget, "the scheduled recording could not be kept", {{"error", dir.error().to_string()}});
    return;
  }
  if (auto written = write_file_atomic(path, *text); !written)
    log::warn(kTarget, "the scheduled recording could not be kept", {{"error", written.error().to_string()}});
}

void notify(const CalendarApp& app, const std::string& title, const std::string& body) {
  if (!app.host.notices) return;
  if (auto shown = app.host.notices->notify(title, body); !shown)
    log::info(kTarget, "scheduled recording notice not shown", {{"err", shown.error().text}});
}

// The scheduled-start task, on the blocking pool.
void start_scheduled(const CalendarApp& app, const ScheduledRecording& r, uint64_t now) {
  const std::string title = title_of(r.invite);
  // A host that cannot start meetings yields an ordinary refusal, so the user gets the same note
  // and notice as for any other failed start.
  Status<std::string> started = app.host.start_meeting
                                    ? app.host.start_meeting(MeetingTrigger::Scheduled, r.invite)
                                    : Status<std::string>(Err(std::string("Meetings are not available this session.")));
  if (started) {
    signal(app, CalendarScheduleResult::Fired);
    // now is the time due was called with, not when the pool ran the task. A normal start, up to
    // 10 s early, is therefore not called late.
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
// The time left until the lead begins, capped at 20 s. With the start 25 s away 15 s remain, so it
// gives 15 s; with 60 s to go 50 s remain, so it gives 20 s and the loop looks again. Already due
// gives 0. The caller holds schedule_mu.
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

// Takes schedule_mu itself, here and in keep_on_disk, so it is called after the lock is released.
// An empty line tells the tray that nothing is armed. A tray failure does not stop the file or the
// facts from being updated.
void publish(const CalendarApp& app) {
  std::optional<std::string> line;
  {
    std::lock_guard lock(app.state->schedule_mu);
    if (app.state->scheduled)
      line = fmt::format("Recording at {} · {}", app.state->scheduled->clock, title_of(app.state->scheduled->invite));
  }
  if (app.host.tray_schedule_line && !app.host.tray_schedule_line(line))
    log::warn(kTarget, "could not post a tray update", {{"err", "the tray did not take the change"}});
  keep_on_disk(app);
  changed(app);
}

void restore(const CalendarApp& app, uint64_t now) {
  if (!app.state || app.state->schedule_file().empty()) return;
  const auto& path = app.state->schedule_file();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that exists but cannot be opened is treated like a damaged one.
  std::optional<ScheduledRecording> r = in ? from_kept(text.str()) : std::nullopt;
  if (!r) {
    log::warn(kTarget, "the kept scheduled recording could not be read");
    {
      std::lock_guard lock(app.state->schedule_mu);
      app.state->note = make_note(std::string(kCancelledNote), ScheduleOutcome::Cancelled, now, 0);
    }
    publish(app);  // removes the file
    return;
  }
  {
    std::lock_guard lock(app.state->memory_mu);
    PromptKey key{r->invite.provider, r->invite.event_id, r->invite.start_ms};
    // Quiets the meeting's own prompt as arm does, since the quieted set of the previous run is
    // not in the file.
    if (app.state->memory.quieted.insert(key).second) r->quiet = key;
  }
  {
    std::lock_guard lock(app.state->schedule_mu);
    if (app.state->scheduled) return;  // armed again already
    app.state->scheduled = std::move(r);
  }
  log::info(kTarget, "scheduled recording restored");
  publish(app);
}

// Checks everything before touching the slot, so a refused request leaves an earlier recording
// armed. The meeting must start more than a minute and at most 24 hours from now.
Status<std::string> arm(const CalendarApp& app, const std::string& id, int64_t offset, uint64_t now) {
  if (!app.state) return Err(std::string(kCannotSchedule));
  auto asking = prompt_context(app);
  if (!asking || !asking->free) return Err(std::string(kCannotSchedule));
  const CalendarEvent* e = asking->holding(id, now);
  // The limit is exclusive: 60 s before the start is refused, 61 s is accepted. A missing event,
  // or a start in the epoch's first minute, gives 0, which no unsigned time is below.
  const uint64_t latest_arm = e && e->start_ms > 60'000 ? e->start_ms - 60'000 : 0;
  if (!e || !(now < latest_arm) || e->start_ms > now + kArmAheadMs) return Err(std::string(kCannotSchedule));
  std::optional<ScheduledRecording> old;
  {
    std::lock_guard lock(app.state->schedule_mu);
    old = std::move(app.state->scheduled);
    // A moved-from optional still counts as holding a value; without the reset the slot would look
    // armed.
    app.state->scheduled.reset();
  }
  // Must come before the new key is inserted. When the same meeting is armed again, the old key
  // would otherwise make that insert fail, and the new recording would not know the quieting is
  // its own.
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
    // Noted under the same lock that empties the slot, so no reader sees the recording gone
    // without its explanation. With nothing armed, an earlier note is left as it is.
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
    const CalendarEvent* e = r ? asking.holding(r->choice_id, now) : nullptr;
    // Dropping applies only before the lead begins; from then on due decides. A restored recording
    // whose provider has not synced yet is left armed, as its absence proves nothing.
    if (r && r->restored && e) {
      // The calendar shows the meeting again: its whole invite from now on.
      r->invite = dravo::meeting::invite_from(*e);
      r->restored = false;
    } else if (r && now < lead_start(r->invite.start_ms) && !e && !unconfirmed(*r, asking)) {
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
    // The common case: nothing armed or not yet time, answered without building the prompt
    // context.
    if (!st.scheduled || now < lead_start(st.scheduled->invite.start_ms)) return until_due_locked(st, now);
  }
  auto asking = prompt_context(app);
  std::optional<ScheduledRecording> to_start;
  std::optional<CalendarScheduleResult> ended;
  {
    std::lock_guard lock(st.schedule_mu);
    // The lock was free while the context was built, so the recording may have been cancelled
    // meanwhile.
    if (!st.scheduled) return until_due_locked(st, now);
    // Lateness is judged first, so a meeting that is over is never started. Exactly 5 min after
    // the start still records; one millisecond more is missed. After that, a meeting found in its
    // calendar starts, an unconfirmed one starts as kept, and the rest count as cancelled.
    auto& r = *st.scheduled;
    // A meeting already over was slept through, never cancelled: a short one ends
    // before its 5 minutes of grace are up.
    if (r.invite.start_ms + kMissedAfterMs < now || r.invite.end_ms <= now) {
      st.note = make_note(fmt::format("The {} recording didn't start: this computer was asleep.", title_of(r.invite)),
                          ScheduleOutcome::Missed, now, r.invite.end_ms);
      ended = CalendarScheduleResult::Missed;
    } else if (const CalendarEvent* e = asking ? asking->holding(r.choice_id, now) : nullptr) {
      // No tick has confirmed this one yet, so the full invite replaces the kept one before the
      // start.
      if (r.restored) r.invite = dravo::meeting::invite_from(*e);
      to_start = std::move(r);
    } else if (asking && unconfirmed(r, *asking)) {
      // Restored, and its calendar not read since: what the user asked for stands.
      to_start = std::move(r);
    } else {
      st.note = make_note(std::string(kCancelledNote), ScheduleOutcome::Cancelled, now, r.invite.end_ms);
      ended = CalendarScheduleResult::Cancelled;
    }
    // Emptied before the start is handed over, so a second call cannot start it again. The publish
    // below also removes the kept file first, so a restart will not find it.
    st.scheduled.reset();
  }
  publish(app);
  if (ended) {
    log::info(kTarget, "scheduled recording not started");
    signal(app, *ended);
  }
  if (to_start) {
    // The task may run after this call has returned, so it owns copies of the app and the
    // recording.
    CalendarApp copy = app;
    auto work = [copy, r = std::move(*to_start), now] { start_scheduled(copy, r, now); };
    if (app.host.spawn_blocking) app.host.spawn_blocking(std::move(work));
    else work();
  }
  // Asked afresh, since another recording may have been armed in the meantime.
  return until_due(st, now);
}

}  // namespace dravo::app::calendar
