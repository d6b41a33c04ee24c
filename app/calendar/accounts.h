// Calendar accounts and their tokens: the refresh token of a web calendar in the key
// store, one per provider; access tokens are never stored.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/calendar/app.h"
#include "core/base/runtime_task.h"

namespace dravo::app::calendar {

// The key-store slot of a provider's refresh token; none for the desktop calendar.
std::optional<config::KeyProvider> token_slot(CalendarProvider p);

// Stores a refresh token on the blocking pool; true when stored. Never for the desktop
// calendar (false without touching the store).
rt::Task<bool> store_token(CalendarApp app, CalendarProvider p, std::string token);

}  // namespace dravo::app::calendar

namespace dravo::app::calendar {

// What a connect attempt ended in.
struct Connected {
  std::shared_ptr<CalendarSource> source;
  std::string account;
  std::vector<CalendarInfo> calendars;
  std::optional<std::string> refresh_token;  // the web calendars only
};
using ConnectOutcome = std::variant<Connected, CalendarRowState>;

// The new source read for its account and calendars: connected with them (and the
// refresh token to keep), or the row state its failure shows.
rt::Task<ConnectOutcome> probe(std::shared_ptr<CalendarSource> source, std::optional<std::string> refresh_token);
// Stores the token and the account (under `sync_lock`); the resulting row state.
rt::Task<CalendarRowState> keep(CalendarApp app, CalendarProvider p, Connected outcome);
// Applies an attempt's outcome while it is still the current one.
rt::Task<void> complete(CalendarApp app, CalendarProvider p, uint64_t attempt, ConnectOutcome outcome);
// The desktop calendar's sign-in task: the access request on the blocking pool.
rt::Task<void> finish_system_sign_in(CalendarApp app, SystemAccess access, CalendarProvider p, uint64_t attempt);
// Restores one stored account from the settings and the key store.
rt::Task<void> stored_source(CalendarApp app, config::CalendarAccount account);
// Once at start: every stored account, then the facts and a sync of all.
rt::Task<void> restore_accounts(CalendarApp app);

}  // namespace dravo::app::calendar
