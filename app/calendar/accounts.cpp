#include "app/calendar/accounts.h"

#include "core/base/log.h"
#include "core/base/runtime.h"

namespace dravo::app::calendar {

std::optional<config::KeyProvider> token_slot(CalendarProvider p) {
  switch (p) {
    case CalendarProvider::Google: return config::KeyProvider::CalendarGoogle;
    case CalendarProvider::Microsoft: return config::KeyProvider::CalendarMicrosoft;
    case CalendarProvider::Apple: return std::nullopt;
  }
  return std::nullopt;
}

rt::Task<bool> store_token(CalendarApp app, CalendarProvider p, std::string token) {
  auto slot = token_slot(p);
  if (!slot || !app.state || !app.state->keys()) co_return false;
  auto keys = app.state->keys();
  auto handle = rt::spawn_blocking([keys, slot = *slot, token = std::move(token)] { return keys->set(slot, token); });
  auto wait = handle.wait();
  auto joined = co_await std::move(wait);
  if (joined && *joined) co_return true;
  log::warn(kTarget, "calendar token not stored", {{"slot", config::provider_account(*slot)}});
  co_return false;
}

}  // namespace dravo::app::calendar
