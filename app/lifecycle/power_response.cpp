/*
 * Turns the watch's awake flag into ordered calls on the meeting and calendar controls.
 * install_power_watch moves the environment into the handler it registers, and on_power_event
 * picks the sleep or the wake steps. Both controls are looked up in the shared states at each
 * event, so either may be absent.
 */
#include "app/lifecycle/power_response.h"

#include <algorithm>

#include "app/base/lifecycle_neighbours.h"
#include "core/base/log.h"
#include "core/base/time.h"

namespace dravo::app::lifecycle {

namespace {

constexpr std::string_view kTarget = "dravo_app::power";

void before_sleep(const PowerResponseEnv& env) {
  // Withdrawn first, because the wait for the seal below can take the whole 1.5 s.
  if (auto calendar = env.states->get<CalendarControl>()) calendar->withdraw_prompt();
  auto meeting = env.states->get<MeetingControl>();
  if (!meeting) return;
  const std::optional<std::string> id = meeting->stop_meeting_for(StopReason::SystemSleep);
  if (!id) return;
  // A timeout only changes the logged field; the handler returns and the sleep goes on either way.
  const bool sealed = meeting->wait_sealed(*id, kSleepSealWait);
  log::info(kTarget, "the computer is going to sleep", {{"meeting_id", *id}, {"sealed", sealed}});
}

void after_wake(const PowerResponseEnv& env) {
  if (auto meeting = env.states->get<MeetingControl>()) {
    // Woke, not a stop for another meeting: the stored reason must say the computer slept.
    if (const std::optional<std::string> id = meeting->live_meeting()) {
      meeting->send_woke(*id);
      log::info(kTarget, "the computer woke", {{"meeting_id", *id}});
    }
  }
  // Clamped so that a clock set before 1970 gives 0, never a negative time: -5 becomes 0.
  const int64_t now = std::max<int64_t>(0, env.wall_ms ? env.wall_ms() : unix_millis_now());
  auto calendar = env.states->get<CalendarControl>();
  if (!calendar) return;
  calendar->schedule_due(now);
  calendar->evaluate_prompt(now);
  calendar->sync_soon(kAllCalendarProviders);
}

}  // namespace

void on_power_event(const PowerResponseEnv& env, bool awake) {
  if (awake) after_wake(env);
  else before_sleep(env);
}

void install_power_watch(power::PowerWatch& watch, PowerResponseEnv env) {
  auto watched = watch.watch([env = std::move(env)](bool awake) { on_power_event(env, awake); });
  if (watched) return;
  if (watched.error().kind() == power::PowerError::Kind::NotSupported)
    log::debug(kTarget, "sleep and wake are not watched", {{"err", watched.error().to_string()}});
  else
    log::warn(kTarget, "could not watch sleep and wake; a meeting keeps recording through a sleep",
              {{"err", watched.error().to_string()}});
}

}  // namespace dravo::app::lifecycle
