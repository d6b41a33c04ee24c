// Calendar accounts and their tokens: the refresh token of a web calendar in the key
// store, one per provider; access tokens are never stored.
#pragma once

#include <optional>
#include <string>

#include "app/calendar/app.h"
#include "core/base/runtime_task.h"

namespace dravo::app::calendar {

// The key-store slot of a provider's refresh token; none for the desktop calendar.
std::optional<config::KeyProvider> token_slot(CalendarProvider p);

// Stores a refresh token on the blocking pool; true when stored. Never for the desktop
// calendar (false without touching the store).
rt::Task<bool> store_token(CalendarApp app, CalendarProvider p, std::string token);

}  // namespace dravo::app::calendar
