/*
 * Runs the calendar's periodic work as three endless coroutines, each with its own copy of the app
 * that shares one state. The loops use that state unchecked, so start_loops must refuse to spawn
 * them without it.
 */
#include "app/calendar/loops.h"

#include "app/calendar/prompt.h"
#include "app/calendar/schedule.h"
#include "app/calendar/watcher.h"

namespace dravo::app::calendar {

rt::Task<void> sync_loop(CalendarApp app) {
  for (;;) {
    auto pass = sync_pass(app, now_ms(app.host));
    co_await std::move(pass);
    // A wake and a timeout both lead to the next pass, so the outcome is dropped. The wait begins
    // after the pass ends.
    auto woken = app.state->wake_receiver().recv();
    auto wait = rt::timeout(kLoopPeriod, std::move(woken));
    (void)co_await std::move(wait);
  }
}

rt::Task<void> tick_loop(CalendarApp app) {
  auto next = rt::Clock::now();
  for (;;) {
    evaluate(app, now_ms(app.host));
    // Counted from the previous deadline, so a tick that takes 5 s is followed 15 s later, and the
    // ticks do not drift.
    next += kLoopPeriod;
    co_await rt::sleep_until(next);
  }
}

rt::Task<void> schedule_loop(CalendarApp app) {
  for (;;) {
    const auto wait = due(app, now_ms(app.host));
    co_await rt::sleep_for(wait);
  }
}

void start_loops(const CalendarApp& app, rt::Handle runtime) {
  if (!app.state) return;
  (void)runtime.spawn([app] { return sync_loop(app); });
  (void)runtime.spawn([app] { return tick_loop(app); });
  (void)runtime.spawn([app] { return schedule_loop(app); });
}

}  // namespace dravo::app::calendar
