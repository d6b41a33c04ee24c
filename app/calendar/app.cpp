/*
 * Supplies the steps the other calendar parts end in, working through the host's seams. An empty
 * seam or a missing state gives an empty value or does nothing, so callers need no checks of their
 * own. The usual path reads the accounts from the settings, has the state compute facts over them
 * at the host's time, and publishes the result.
 */
#include "app/calendar/app.h"

#include "core/base/log.h"
#include "core/base/time.h"

namespace dravo::app::calendar {

// A system clock set before 1970 gives 0; a plain cast would wrap the negative value to a huge
// time.
uint64_t now_ms(const CalendarHost& host) {
  if (host.now_ms) return host.now_ms();
  const int64_t now = unix_millis_now();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

std::vector<config::CalendarAccount> accounts(const CalendarApp& app) {
  if (!app.host.settings) return {};
  auto s = app.host.settings();
  if (!s) return {};
  return s->calendar_accounts;
}

CalendarFacts current_facts(const CalendarApp& app) {
  if (!app.state) return {};
  auto list = accounts(app);
  return app.state->facts(list, now_ms(app.host));
}

// A failed emit is only logged, and settings_changed still runs after it. Without an emit seam the
// facts are not even computed.
void changed(const CalendarApp& app) {
  if (app.host.emit && !app.host.emit("calendar-facts-changed", facts_json(current_facts(app))))
    log::warn(kTarget, "could not emit calendar-facts-changed", {{"error", "the event was not delivered"}});
  if (app.host.settings_changed) app.host.settings_changed();
}

void record_signal(const CalendarApp& app, const pipeline_runner::CalendarSignal& signal) {
  if (app.host.record_signal) app.host.record_signal(signal);
}

void note_notifications(const CalendarApp& app, NoticePermission permission) {
  if (!app.state) return;
  if (app.state->set_notices(permission)) changed(app);
}

std::optional<pipeline_runner::CalendarConnectionResult> connection_result(CalendarRowState s) {
  using R = pipeline_runner::CalendarConnectionResult;
  switch (s) {
    case CalendarRowState::Connected: return R::Connected;
    case CalendarRowState::Denied: return R::Denied;
    case CalendarRowState::NeedsAdmin: return R::NeedsAdmin;
    case CalendarRowState::MissingAccess: return R::MissingAccess;
    case CalendarRowState::SignInFailed: return R::Failed;
    case CalendarRowState::Reconnect: return R::ReconnectNeeded;
    case CalendarRowState::NotConnected: return R::Disconnected;
    case CalendarRowState::Unavailable:
    case CalendarRowState::SigningIn:
    // These states record no connection result.
    case CalendarRowState::Offline: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace dravo::app::calendar
