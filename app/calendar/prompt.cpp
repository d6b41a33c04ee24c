/*
 * Moves the single stored prompt through its life. The tick fills the slot from the calendar,
 * choose fills it with a meeting the user picked, and answer, withdraw and the stale checks empty
 * it. Whoever empties the slot takes the prompt out under prompt_mu and then works on its own
 * copy, so two threads cannot settle the same prompt. answer and choose also hold sync_lock, which
 * keeps them from overlapping each other.
 */
#include "app/calendar/prompt.h"

#include <fmt/format.h>

#include "app/calendar/schedule.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/base/ulid.h"
#include "core/meeting/store/invite.h"

namespace dravo::app::calendar {

namespace {

using pipeline_runner::CalendarPromptResult;
using pipeline_runner::CalendarSignal;

// An invite whose attendee list was left out counts as 0 people, whatever its list holds.
uint32_t invite_people(const dravo::meeting::MeetingInvite& i) {
  return i.attendees_omitted ? 0 : static_cast<uint32_t>(i.attendees.size());
}

std::string title_of(const dravo::meeting::MeetingInvite& i) { return i.title ? *i.title : "Meeting"; }

}  // namespace

PromptStrip strip(const Prompt& p, uint64_t now) {
  PromptStrip s;
  s.prompt_id = p.prompt_id;
  s.choice_id = choice_id(p.invite);
  s.title = title_of(p.invite);
  s.body = meta(p.invite.start_ms, invite_people(p.invite), now);
  s.names = dravo::meeting::people_names(p.invite);
  s.recurring = p.invite.series_id.has_value();
  // Scheduling closes one minute before the start: a start at 90,000 ms gives 30,000. A start at
  // or below 60,000 gives 0, since the unsigned subtraction would wrap.
  if (p.picked) s.schedule_until_ms = p.invite.start_ms > 60'000 ? p.invite.start_ms - 60'000 : 0;
  return s;
}

std::string strip_json(const std::optional<PromptStrip>& s) {
  if (!s) return "null";
  json::Value o = json::Value::object();
  o.set("promptId", s->prompt_id);
  o.set("choiceId", s->choice_id);
  o.set("title", s->title);
  o.set("body", s->body);
  json::Value names = json::Value::array();
  for (const auto& n : s->names) names.push_back(n);
  o.set("names", std::move(names));
  o.set("recurring", s->recurring);
  // The key is written even without a time, as null, so the page finds the same fields in every
  // strip.
  o.set("scheduleUntilMs", s->schedule_until_ms ? json::Value(*s->schedule_until_ms) : json::Value(nullptr));
  return json::to_string(o);
}

// The caller must have emptied the slot first, because changed publishes the state as it then
// stands. Only prompts the calendar offered count as expired; one the user picked leaves without a
// signal.
void withdraw_taken(const CalendarApp& app, const Prompt& taken) {
  if (app.host.notices && app.host.notices->usable()) app.host.notices->withdraw_prompts();
  log::info(kTarget, "calendar prompt withdrawn");
  if (!taken.picked) record_signal(app, CalendarSignal::prompt(CalendarPromptResult::Expired));
  changed(app);
}

void withdraw(const CalendarApp& app) {
  if (!app.state) return;
  std::optional<Prompt> taken;
  {
    std::lock_guard lock(app.state->prompt_mu);
    taken = std::move(app.state->prompt);
    // Moving out of an optional leaves it engaged with a moved-from prompt; the reset is what
    // empties the slot.
    app.state->prompt.reset();
  }
  if (taken) withdraw_taken(app, *taken);
}

namespace {

// The work may run after the caller has returned, and the click later still, so both hold copies
// of the app and the prompt id. The id lets clicked tell a click on an old notice from one on the
// current prompt.
void post_notice(const CalendarApp& app, std::string prompt_id, std::string title, std::string body) {
  auto notices = app.host.notices;
  if (!notices) return;
  CalendarApp copy = app;
  auto work = [copy, notices, prompt_id = std::move(prompt_id), title = std::move(title), body = std::move(body)] {
    auto posted = notices->post_prompt(title, body, [copy, prompt_id] { clicked(copy, prompt_id); });
    if (posted) return;
    if (posted.error().not_permitted) {
      log::info(kTarget, "calendar prompt not permitted");
      record_signal(copy, CalendarSignal::prompt(CalendarPromptResult::NotPermitted));
    } else {
      log::warn(kTarget, "calendar prompt not shown", {{"err", posted.error().text}});
    }
  };
  // Without the pool seam the notice is posted on the calling thread, which then blocks for as
  // long as posting takes.
  if (app.host.spawn_blocking) app.host.spawn_blocking(std::move(work));
  else work();
}

void show(const CalendarApp& app, uint64_t now, const Asking& asking) {
  auto& st = *app.state;
  {
    std::lock_guard lock(st.prompt_mu);
    // A meeting the user picked that has already begun keeps the slot; no suggestion may push it
    // out.
    if (st.prompt && st.prompt->picked && st.prompt->invite.start_ms <= now) return;
  }
  std::optional<CalendarEvent> candidate;
  {
    std::lock_guard lock(st.memory_mu);
    // The muted series are rebuilt from the settings on every call, so a series the user unmutes
    // is dropped from the memory as well.
    st.memory.muted_series.clear();
    for (const auto& k : asking.muted) st.memory.muted_series.insert(k);
    st.memory.synced_at = asking.last_synced;
    st.memory.forget_closed(now);
    if (const auto* c = dravo::calendar::prompt_candidate(asking.events, now, st.memory)) {
      candidate = *c;
      // Marked under the same lock that chose it and before anything is posted, so the mark stands
      // even when the notice fails.
      st.memory.quieted.insert(dravo::calendar::prompt_key(*c));
    }
  }
  if (!candidate) return;
  Prompt fresh;
  fresh.prompt_id = new_ulid_string();
  fresh.told = meta(candidate->start_ms, invite_people(dravo::meeting::invite_from(*candidate)), now);
  fresh.invite = dravo::meeting::invite_from(*candidate);
  // The offer ends at the grace period after the start or at the meeting's end, whichever comes
  // first, so a meeting shorter than the grace period is not offered after it is over.
  fresh.expires_at_ms = std::min(candidate->end_ms, candidate->start_ms + dravo::calendar::kPromptGraceMs);
  // Title, body and id are copied out here because fresh may be moved into the slot below.
  const std::string title = title_of(fresh.invite);
  const std::string body = fresh.told;
  std::string notice_id = fresh.prompt_id;
  std::optional<Prompt> replaced;
  bool stored_fresh = false;
  {
    // The slot was unlocked since the first check, so it is judged again. If the user already
    // picked this very meeting, that prompt stays and the notice carries its id, so a click still
    // matches. A picked meeting that has begun wins again. Anything else is replaced.
    std::lock_guard lock(st.prompt_mu);
    auto& stored = st.prompt;
    if (stored && stored->picked && stored->invite.provider == fresh.invite.provider &&
        stored->invite.start_ms == fresh.invite.start_ms && stored->invite.event_id == fresh.invite.event_id) {
      notice_id = stored->prompt_id;
    } else if (stored && stored->picked && stored->invite.start_ms <= now) {
      return;
    } else {
      replaced = std::move(stored);
      stored = std::move(fresh);
      stored_fresh = true;
    }
  }
  if (replaced && !replaced->picked) record_signal(app, CalendarSignal::prompt(CalendarPromptResult::Expired));
  log::info(kTarget, "calendar prompt shown", {{"provider", word(candidate->provider)}});
  post_notice(app, notice_id, title, body);
  // When the picked prompt was kept, the slot is unchanged and there is nothing to publish.
  if (stored_fresh) changed(app);
}

}  // namespace

// The order matters: the scheduled recording is revalidated first, then a prompt that no longer
// asks is removed, and only then may a new one be shown, so an outdated prompt does not hold the
// slot for another tick.
void evaluate(const CalendarApp& app, uint64_t now) {
  if (!app.state) return;
  auto asking = prompt_context(app);
  if (!asking) return;
  revalidate(app, *asking, now);
  std::optional<Prompt> stale;
  {
    std::lock_guard lock(app.state->prompt_mu);
    if (app.state->prompt && !asking->still_asks(*app.state->prompt, now)) {
      stale = std::move(app.state->prompt);
      app.state->prompt.reset();
    }
  }
  if (stale) withdraw_taken(app, *stale);
  // The strip's time words follow the start ("Starts now", then "Started 1 min ago"):
  // the page rereads the prompt when it is told the facts changed.
  bool moved = false;
  {
    std::lock_guard lock(app.state->prompt_mu);
    if (auto& p = app.state->prompt) {
      auto body = meta(p->invite.start_ms, invite_people(p->invite), now);
      // told holds the words last published. Comparing against it publishes only when the wording
      // changes, not on every tick.
      moved = body != p->told;
      if (moved) p->told = std::move(body);
    }
  }
  if (moved) changed(app);
  // Not being free stops new prompts only; the stored one has already been checked and updated
  // above.
  if (!asking->free) return;
  show(app, now, *asking);
}

// A notice can outlive its prompt, so the click counts as opened only if the id matches and the
// prompt still asks; otherwise it is recorded as stale. The Recorder is opened in both cases,
// since the user asked for it.
void clicked(const CalendarApp& app, const std::string& prompt_id) {
  if (!app.state) return;
  bool held = false;
  auto asking = prompt_context(app);
  const uint64_t now = now_ms(app.host);
  {
    std::lock_guard lock(app.state->prompt_mu);
    auto& p = app.state->prompt;
    if (p && p->prompt_id == prompt_id && asking && asking->still_asks(*p, now)) {
      p->opened = true;
      held = true;
    }
  }
  log::info(kTarget, "calendar prompt clicked", {{"held", held}});
  record_signal(app, CalendarSignal::prompt(held ? CalendarPromptResult::Opened : CalendarPromptResult::Stale));
  if (held) changed(app);
  if (app.host.show_recorder)
    if (auto shown = app.host.show_recorder(); !shown)
      log::warn(kTarget, "a calendar prompt click could not open the Recorder", {{"error", shown.error()}});
}

std::optional<PromptStrip> shown_strip(const CalendarApp& app, uint64_t now) {
  if (!app.state) return std::nullopt;
  std::lock_guard lock(app.state->prompt_mu);
  if (!app.state->prompt) return std::nullopt;
  return strip(*app.state->prompt, now);
}

}  // namespace dravo::app::calendar

namespace dravo::app::calendar {

namespace {
std::string_view answer_name(PromptAnswer a) {
  // Indexed by the enum's value, so the names must follow the order of PromptAnswer; kResults in
  // answer depends on the same order.
  static constexpr std::string_view kNames[] = {"Start", "NotNow", "MuteSeries"};
  return kNames[static_cast<size_t>(a)];
}
using pipeline_runner::CalendarPickResult;
using pipeline_runner::CalendarPickSurface;
}  // namespace

// Taking the prompt out of the slot is what settles it: a second answer with the same id finds
// nothing and goes down the stale path. The caller fixes now before the wait for the lock, so
// waiting does not shift the time the prompt is judged by.
rt::Task<void> answer(CalendarApp app, std::string prompt_id, PromptAnswer a, uint64_t now) {
  if (!app.state) co_return;
  auto& st = *app.state;
  auto lock_task = st.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  auto asking = prompt_context(app);
  // Without a context the prompt cannot be judged, so it stays in the slot and no signal is
  // recorded.
  if (!asking) co_return;
  std::optional<Prompt> taken;
  {
    std::lock_guard lock(st.prompt_mu);
    if (st.prompt && st.prompt->prompt_id == prompt_id && asking->still_asks(*st.prompt, now)) {
      taken = std::move(st.prompt);
      st.prompt.reset();
    }
  }
  if (!taken) {
    log::info(kTarget, "a stale calendar answer");
    record_signal(app, CalendarSignal::prompt(CalendarPromptResult::Stale));
    // If the id is still in the slot, the prompt itself has stopped asking and is withdrawn here
    // without waiting for the tick. If the slot holds another prompt, that one is left alone.
    std::optional<Prompt> gone;
    {
      std::lock_guard lock(st.prompt_mu);
      if (st.prompt && st.prompt->prompt_id == prompt_id) {
        gone = std::move(st.prompt);
        st.prompt.reset();
      }
    }
    if (gone) withdraw_taken(app, *gone);
    co_return;
  }
  if (app.host.notices && app.host.notices->usable()) app.host.notices->withdraw_prompts();
  log::info(kTarget, "calendar prompt answered", {{"answer", answer_name(a)}});
  // Offered and picked prompts are counted under different signals. For a picked one only Start is
  // recorded; the other answers leave no signal.
  if (!taken->picked) {
    static constexpr CalendarPromptResult kResults[] = {CalendarPromptResult::Start, CalendarPromptResult::NotNow,
                                                        CalendarPromptResult::MuteSeries};
    record_signal(app, CalendarSignal::prompt(kResults[static_cast<size_t>(a)]));
  } else if (a == PromptAnswer::Start) {
    record_signal(app, CalendarSignal::pick(CalendarPickSurface::TodayList, CalendarPickResult::Started));
  }
  // A one-off meeting has no series to mute. A failed save is only logged, and the prompt stays
  // settled.
  if (a == PromptAnswer::MuteSeries && taken->invite.series_id && app.host.update_settings) {
    config::SeriesKey key{taken->invite.provider, *taken->invite.series_id};
    auto saved = app.host.update_settings([&](config::AppConfig& c) { c.mute_calendar_series(key); });
    if (!saved) log::warn(kTarget, "calendar series not muted", {{"error", saved.error()}});
  }
  changed(app);
  // Released before the start, which is awaited; holding it would keep every other user of
  // sync_lock waiting until the meeting has started.
  guard.release();
  if (a == PromptAnswer::Start && app.host.start_or_show_refusal) {
    auto start = app.host.start_or_show_refusal;
    auto invite = taken->invite;
    auto handle = rt::spawn_blocking([start, invite] { start(MeetingTrigger::Calendar, invite); });
    auto wait = handle.wait();
    (void)co_await std::move(wait);
  }
}

// Every way out without a strip records the pick as refused, so each call leaves exactly one pick
// signal.
rt::Task<std::optional<PromptStrip>> choose(CalendarApp app, std::string id, uint64_t now) {
  const auto refused = CalendarSignal::pick(CalendarPickSurface::TodayList, CalendarPickResult::Refused);
  if (!app.state) {
    record_signal(app, refused);
    co_return std::nullopt;
  }
  auto& st = *app.state;
  auto lock_task = st.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  auto asking = prompt_context(app);
  const CalendarEvent* e = asking && asking->free ? asking->holding(id, now) : nullptr;
  if (!e) {
    guard.release();
    record_signal(app, refused);
    co_return std::nullopt;
  }
  std::optional<Prompt> old;
  {
    std::lock_guard lock(st.prompt_mu);
    old = std::move(st.prompt);
    st.prompt.reset();
  }
  // The old prompt goes before the new one is stored, because withdrawing closes every calendar
  // notice and publishes the slot while it is empty.
  if (old) withdraw_taken(app, *old);
  // From one minute before the start the meeting is marked as already prompted: with a start at
  // 600,000 ms, from 540,000 on. Picked earlier, it stays unmarked, so the tick can still post a
  // notice for it, which show ties to this prompt's id.
  if (now >= (e->start_ms > 60'000 ? e->start_ms - 60'000 : 0)) {
    std::lock_guard lock(st.memory_mu);
    st.memory.quieted.insert(dravo::calendar::prompt_key(*e));
  }
  // A picked prompt lasts until the meeting's end, where a suggested one stops after the grace
  // period.
  Prompt p{new_ulid_string(), dravo::meeting::invite_from(*e), e->end_ms, true, true, {}};
  PromptStrip s = strip(p, now);
  // Starting from the body just built, the next tick publishes again only once the time words
  // differ.
  p.told = s.body;
  {
    std::lock_guard lock(st.prompt_mu);
    st.prompt = std::move(p);
  }
  static constexpr std::string_view kNames[] = {"Google", "Microsoft", "Apple"};
  log::info(kTarget, "calendar meeting chosen", {{"provider", kNames[static_cast<size_t>(e->provider)]}});
  changed(app);
  guard.release();
  record_signal(app, CalendarSignal::pick(CalendarPickSurface::TodayList, CalendarPickResult::Chosen));
  co_return s;
}

void withdraw_for(const CalendarApp& app, CalendarProvider provider) {
  if (!app.state) return;
  std::optional<Prompt> taken;
  {
    // Provider check and removal share one lock, so a prompt of another provider stored in between
    // cannot be taken by mistake.
    std::lock_guard lock(app.state->prompt_mu);
    if (app.state->prompt && app.state->prompt->invite.provider == provider) {
      taken = std::move(app.state->prompt);
      app.state->prompt.reset();
    }
  }
  if (taken) withdraw_taken(app, *taken);
}

}  // namespace dravo::app::calendar
