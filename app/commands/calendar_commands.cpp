// The calendar's interface commands: the facts, the Recorder's meeting lists and prompt,
// scheduling, refreshing, answering and choosing prompts, and connecting, disconnecting
// and selecting calendars. Every body reads the calendar managed by start-up; without
// it the reads answer their empty form and the changes do nothing.
#include <string>

#include "app/calendar/accounts.h"
#include "app/calendar/app.h"
#include "app/calendar/prompt.h"
#include "app/calendar/schedule.h"
#include "app/calendar/sign_in.h"
#include "app/calendar/watcher.h"
#include "app/commands/arg_records.h"
#include "app/commands/bodies.h"
#include "core/base/log.h"
#include "core/base/runtime.h"

namespace dravo::commands {
namespace {

namespace cal = app::calendar;
using pipeline_runner::CalendarConnectionResult;
using pipeline_runner::CalendarSignal;

// Rejection for a selection change that finds the calendar state halted.
constexpr std::string_view kRemoving = "Dravo is removing its data.";

// Hands out a copy of the managed app, or a default one whose state is empty. A body that uses
// app.state itself must test it first.
cal::CalendarApp calendar(Context& ctx) {
  auto app = ctx.state<cal::CalendarApp>();
  return app ? *app : cal::CalendarApp{};
}

// Facts are computed when this is called, so a body that changes something calls it last and
// replies with the result of its own change.
Outcome facts_reply(const cal::CalendarApp& app) { return cal::facts_json(cal::current_facts(app)); }

Outcome get_calendar_facts(Context& ctx) { return facts_reply(calendar(ctx)); }

Outcome get_calendar_prompt(Context& ctx) {
  auto app = calendar(ctx);
  return cal::strip_json(cal::shown_strip(app, cal::now_ms(app.host)));
}

// One body serves both list commands: the table binds Around = true to the list around now and
// false to today's list. With an offset of 120, a meeting at 09:58 UTC is listed as 11:58.
template <bool Around>
Outcome list_calendar(Context& ctx) {
  auto app = calendar(ctx);
  const int16_t offset = ctx.args.get<int16_t>("utcOffsetMinutes");
  return cal::meeting_list_json(cal::listing(app, cal::now_ms(app.host), offset, Around));
}

Outcome refresh_calendar_now(Context& ctx) {
  auto app = calendar(ctx);
  // The result is dropped on purpose: the reply is null whether or not a refresh came of it.
  if (app.state) (void)cal::refresh_now(*app.state, cal::now_ms(app.host));
  return reply_null();
}

Outcome schedule_recording(Context& ctx) {
  const auto& choice = ctx.args.get<std::string>("choiceId");
  const int16_t offset = ctx.args.get<int16_t>("utcOffsetMinutes");
  auto app = calendar(ctx);
  // A choice that can't be armed, such as a meeting starting in one minute, comes back as an error
  // whose text becomes the rejection.
  auto armed = cal::arm(app, choice, offset, cal::now_ms(app.host));
  if (!armed) return reject_with(armed.error());
  return reply_null();
}

Outcome cancel_calendar_connect(Context& ctx) {
  auto app = calendar(ctx);
  if (!app.state) return facts_reply(app);
  // Passing nullopt names no provider; the call returns the one whose sign-in it ended. With none
  // running the block is skipped, so no signal is recorded and no change is announced.
  if (auto cancelled = app.state->cancel_sign_in(std::nullopt)) {
    // The row is set to failed before the change is announced, so a page that reads the facts
    // again on that event sees the new state.
    app.state->set_state(*cancelled, cal::CalendarRowState::SignInFailed);
    cal::record_signal(app, CalendarSignal::connection(*cancelled, CalendarConnectionResult::Failed));
    cal::changed(app);
  }
  return facts_reply(app);
}

cal::PromptAnswer answer_of(CalendarPromptAnswer a) {
  switch (a) {
    case CalendarPromptAnswer::Start: return cal::PromptAnswer::Start;
    case CalendarPromptAnswer::NotNow: return cal::PromptAnswer::NotNow;
    case CalendarPromptAnswer::MuteSeries: return cal::PromptAnswer::MuteSeries;
  }
  // Reached just for a value outside the three enumerators, which falls back to NotNow.
  return cal::PromptAnswer::NotNow;
}

rt::Task<Outcome> answer_calendar_prompt(Context& ctx) {
  auto app = calendar(ctx);
  std::string id = ctx.args.get<std::string>("promptId");
  const auto answer = answer_of(ctx.args.get<CalendarPromptAnswer>("answer"));
  // Reading the clock here fixes the time of the answer before the task is awaited. An id that
  // matches no prompt still ends in a null reply.
  auto work = cal::answer(app, std::move(id), answer, cal::now_ms(app.host));
  co_await std::move(work);
  co_return reply_null();
}

rt::Task<Outcome> choose_calendar_meeting(Context& ctx) {
  auto app = calendar(ctx);
  std::string id = ctx.args.get<std::string>("choiceId");
  auto work = cal::choose(app, std::move(id), cal::now_ms(app.host));
  // The strip returned here is the same one that get_calendar_prompt gives afterwards, with the
  // same prompt id.
  auto strip = co_await std::move(work);
  co_return cal::strip_json(strip);
}

rt::Task<Outcome> connect_calendar(Context& ctx) {
  auto app = calendar(ctx);
  const auto provider = ctx.args.get<config::CalendarProvider>("provider");
  auto work = cal::connect(app, provider);
  // Success means that the sign-in has begun, not that it is finished: the facts sent back can
  // still show the provider as signing_in.
  auto done = co_await std::move(work);
  if (!done) co_return reject_with(done.error());
  co_return facts_reply(app);
}

rt::Task<Outcome> disconnect_calendar(Context& ctx) {
  auto app = calendar(ctx);
  const auto provider = ctx.args.get<config::CalendarProvider>("provider");
  // The gate is asked before the lock and before anything is withdrawn or cleared, so a refusal
  // here leaves the sign-in, prompt, token and account as they were.
  if (app.host.settings_writable)
    if (auto gate = app.host.settings_writable(); !gate) co_return reject_with(gate.error());
  if (!app.state) co_return facts_reply(app);
  auto& st = *app.state;
  // This lock is also taken by set_calendar_selected. Holding it until the live entry is gone
  // keeps a selection change from running between the steps below.
  auto lock_task = st.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  (void)st.cancel_sign_in(provider);
  // Limited to this provider: a prompt that came from another calendar stays up.
  cal::withdraw_for(app, provider);
  if (auto slot = cal::token_slot(provider); slot && st.keys()) {
    auto keys = st.keys();
    // The key store is called on the blocking pool, so a slow store doesn't hold up the runtime
    // thread. The closure owns its copies of the store handle and the slot.
    auto handle = rt::spawn_blocking([keys, s = *slot] { return keys->clear(s); });
    auto wait = handle.wait();
    auto cleared = co_await std::move(wait);
    // The first test covers the pool job itself, the second the key store's own result. Either
    // failure is just logged, and the disconnect goes on.
    if (!cleared || !*cleared)
      log::warn(cal::kTarget, "calendar token not cleared", {{"slot", config::provider_account(*slot)}});
  }
  if (app.host.update_settings) {
    auto saved = app.host.update_settings([provider](config::AppConfig& c) {
      // Erasing by provider makes it no error when the settings hold no such account.
      std::erase_if(c.calendar_accounts,
                    [provider](const config::CalendarAccount& a) { return a.provider == provider; });
    });
    if (!saved) co_return reject_with(saved.error());
  }
  st.remove_live(provider);
  // Released before the signal, the change event and the facts reply, so none of them runs under
  // the sync lock.
  guard.release();
  log::info(cal::kTarget, "calendar disconnected", {{"provider", cal::word(provider)}});
  cal::record_signal(app, CalendarSignal::connection(provider, CalendarConnectionResult::Disconnected));
  cal::changed(app);
  co_return facts_reply(app);
}

rt::Task<Outcome> set_calendar_selected(Context& ctx) {
  auto app = calendar(ctx);
  const auto provider = ctx.args.get<config::CalendarProvider>("provider");
  const std::string id = ctx.args.get<std::string>("calendarId");
  const bool on = ctx.args.get<bool>("on");
  if (!app.state) co_return facts_reply(app);
  auto& st = *app.state;
  auto lock_task = st.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  // Tested after the wait for the lock, because the state may have been halted meanwhile. It also
  // comes before the listing check, so a halted calendar gives this reason first.
  if (st.halted()) co_return reject_with(kRemoving);
  // Being listed matters just for switching on. Switching off passes for a calendar that has
  // vanished, so its leftover id can still be taken out of the settings.
  if (on && !st.lists(provider, id)) co_return reject_with("That calendar is no longer listed.");
  if (app.host.settings_writable)
    if (auto gate = app.host.settings_writable(); !gate) co_return reject_with(gate.error());
  bool connected = false;
  for (const auto& a : cal::accounts(app)) connected = connected || a.provider == provider;
  if (!connected || !app.host.update_settings) co_return reject_with("This calendar is not connected.");
  auto saved = app.host.update_settings([&](config::AppConfig& c) {
    for (auto& a : c.calendar_accounts) {
      if (a.provider != provider) continue;
      // Erasing before adding keeps an id from being stored twice: with cal and home stored,
      // switching home on again gives cal, home. Switching cal on again moves it to the end.
      std::erase(a.calendars, id);
      if (on) a.calendars.push_back(id);
      // Stops at the first account of this provider; later entries are not touched.
      break;
    }
  });
  if (!saved) co_return reject_with(saved.error());
  guard.release();
  st.sync_soon(provider);
  cal::changed(app);
  co_return facts_reply(app);
}

// Each row fills one of the two function slots and leaves the other null: the first for a body
// that returns its Outcome directly, the second for a coroutine. A new command needs its row here
// to be reachable through calendar_bodies.
const Body kBodies[] = {
    {"answer_calendar_prompt", nullptr, &answer_calendar_prompt},
    {"cancel_calendar_connect", &cancel_calendar_connect, nullptr},
    {"choose_calendar_meeting", nullptr, &choose_calendar_meeting},
    {"connect_calendar", nullptr, &connect_calendar},
    {"disconnect_calendar", nullptr, &disconnect_calendar},
    {"get_calendar_facts", &get_calendar_facts, nullptr},
    {"get_calendar_prompt", &get_calendar_prompt, nullptr},
    {"list_calendar_around_now", &list_calendar<true>, nullptr},
    {"list_calendar_today", &list_calendar<false>, nullptr},
    {"refresh_calendar_now", &refresh_calendar_now, nullptr},
    {"schedule_recording", &schedule_recording, nullptr},
    {"set_calendar_selected", nullptr, &set_calendar_selected},
};

}  // namespace

std::span<const Body> calendar_bodies() { return kBodies; }

}  // namespace dravo::commands
