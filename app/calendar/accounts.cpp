/*
 * Turns sign-ins and stored accounts into live calendar rows. A new source goes through `probe`
 * and then `complete`, which takes `sync_lock` and has `keep` write the token, the settings and
 * the row, in that order. At start, `restore_accounts` takes the stored accounts one by one
 * through `stored_source`, which does its slow reads first and takes the same lock only to publish
 * the row. Key-store calls and system access requests run on the blocking pool.
 */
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
  // The lambda captures by value, so the write does not reach into this coroutine's frame.
  auto handle = rt::spawn_blocking([keys, slot = *slot, token = std::move(token)] { return keys->set(slot, token); });
  auto wait = handle.wait();
  auto joined = co_await std::move(wait);
  // The first test fails when the task gave no result, the second when the store reported an
  // error; both count as not stored.
  if (joined && *joined) co_return true;
  log::warn(kTarget, "calendar token not stored", {{"slot", config::provider_account(*slot)}});
  co_return false;
}

}  // namespace dravo::app::calendar

namespace dravo::app::calendar {

namespace {

using dravo::calendar::SourceError;
using pipeline_runner::CalendarSignal;

// The sign-in being probed is brand new, so an `Auth` error gets no case of its own and ends as
// `SignInFailed`, like being offline.
CalendarRowState probe_state(const SourceError& e, CalendarProvider p) {
  if (e.is<SourceError::NeedsAdmin>()) return CalendarRowState::NeedsAdmin;
  if (e.is<SourceError::MissingAccess>())
    return p == CalendarProvider::Apple ? CalendarRowState::Denied : CalendarRowState::MissingAccess;
  return CalendarRowState::SignInFailed;
}

// For an account that worked before: `Auth` asks the user to sign in again, and an error with no
// case here counts as a passing `Offline`.
CalendarRowState restore_state(const SourceError& e, CalendarProvider p) {
  if (e.is<SourceError::Auth>()) return CalendarRowState::Reconnect;
  if (e.is<SourceError::NeedsAdmin>()) return CalendarRowState::NeedsAdmin;
  if (e.is<SourceError::MissingAccess>())
    return p == CalendarProvider::Apple ? CalendarRowState::Denied : CalendarRowState::MissingAccess;
  return CalendarRowState::Offline;
}

// An empty result means the task itself gave nothing, apart from what `fn` returned. A key read
// therefore has three layers (task, read, token), which is why callers test `got`, `*got` and
// `**got`.
template <typename F>
rt::Task<std::optional<std::invoke_result_t<F&>>> blocking(F fn) {
  auto handle = rt::spawn_blocking(std::move(fn));
  auto wait = handle.wait();
  auto joined = co_await std::move(wait);
  if (!joined) co_return std::nullopt;
  co_return std::move(*joined);
}

void record_state(const CalendarApp& app, CalendarProvider p, CalendarRowState s) {
  // A state without a connection result records nothing.
  if (auto r = connection_result(s)) record_signal(app, CalendarSignal::connection(p, *r));
}

}  // namespace

rt::Task<ConnectOutcome> probe(std::shared_ptr<CalendarSource> source, std::optional<std::string> refresh_token) {
  // The first error ends the probe with its row state. Nothing is stored yet at this point, so
  // there is nothing to undo.
  const auto p = source->provider();
  auto account_task = source->account();
  auto account = co_await std::move(account_task);
  if (!account) co_return probe_state(account.error(), p);
  auto calendars_task = source->calendars();
  auto calendars = co_await std::move(calendars_task);
  if (!calendars) co_return probe_state(calendars.error(), p);
  co_return Connected{source, std::move(*account), std::move(*calendars), std::move(refresh_token)};
}

// Expects a non-null state and the caller holding `sync_lock`. Each failure sets the row state
// before returning, so the caller only has to report it.
rt::Task<CalendarRowState> keep(CalendarApp app, CalendarProvider p, Connected outcome) {
  auto& st = *app.state;
  const auto slot = token_slot(p);
  // The token kept now, so that a failed save leaves a working account as it was.
  std::optional<std::string> previous;
  if (slot && outcome.refresh_token && st.keys()) {
    auto keys = st.keys();
    auto read = blocking([keys, s = *slot] { return keys->get(s); });
    auto got = co_await std::move(read);
    if (got && *got) previous = **got;
  }
  // The desktop calendar brings no refresh token and goes straight to the settings. For the
  // others, a failed token write returns before the settings are touched.
  if (outcome.refresh_token) {
    auto stored = store_token(app, p, *outcome.refresh_token);
    if (!co_await std::move(stored)) {
      st.set_state(p, CalendarRowState::Reconnect);
      co_return CalendarRowState::Reconnect;
    }
  }
  config::CalendarAccount account;
  account.provider = p;
  account.account = outcome.account;
  // Only primary calendars are selected at first: with "primary" marked and "team" not, the
  // account is saved with "primary" alone, while the row below still lists both.
  for (const auto& c : outcome.calendars)
    if (c.primary) account.calendars.push_back(c.id);
  // Starts as an error, so a host without `update_settings` takes the failure path below.
  Status<std::string> saved = Err(std::string("the settings are not available"));
  if (app.host.update_settings)
    saved = app.host.update_settings([&](config::AppConfig& c) {
      // Erasing before adding keeps one account per provider, also when the user signs in again
      // under another name.
      std::erase_if(c.calendar_accounts, [&](const config::CalendarAccount& a) { return a.provider == p; });
      c.calendar_accounts.push_back(account);
    });
  if (!saved) {
    log::warn(kTarget, "calendar account not saved", {{"error", saved.error()}});
    // Undoes the token write: the previous token goes back, or the slot is cleared when none was
    // read.
    if (slot && outcome.refresh_token && st.keys()) {
      auto keys = st.keys();
      auto restore =
          blocking([keys, s = *slot, previous] { return previous ? keys->set(s, *previous) : keys->clear(s); });
      (void)co_await std::move(restore);
    }
    st.set_state(p, CalendarRowState::SignInFailed);
    co_return CalendarRowState::SignInFailed;
  }
  // The row goes live only after both writes succeeded, and the sync is requested once its source
  // is in place.
  LiveCalendar record;
  record.state = CalendarRowState::Connected;
  record.calendars = std::move(outcome.calendars);
  record.source = std::move(outcome.source);
  st.set_live(p, std::move(record));
  st.sync_soon(p);
  co_return CalendarRowState::Connected;
}

rt::Task<void> complete(CalendarApp app, CalendarProvider p, uint64_t attempt, ConnectOutcome outcome) {
  auto& st = *app.state;
  // The lock is awaited before the attempt is checked, so an attempt replaced during the wait is
  // dropped below. The other order would let a stale outcome overwrite a newer one.
  auto lock_task = st.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  if (st.halted() || !st.end_attempt(attempt)) co_return;
  CalendarRowState result;
  if (auto* failed = std::get_if<CalendarRowState>(&outcome)) {
    st.set_state(p, *failed);
    result = *failed;
  } else {
    auto kept = keep(app, p, std::move(std::get<Connected>(outcome)));
    result = co_await std::move(kept);
  }
  log::info(kTarget, "calendar connect finished", {{"provider", word(p)}, {"state", word(result)}});
  record_state(app, p, result);
  if (result == CalendarRowState::Connected && app.host.refresh_notices) app.host.refresh_notices();
  // Released first, so `changed` runs without holding up others that wait for the lock.
  guard.release();
  changed(app);
}

rt::Task<void> finish_system_sign_in(CalendarApp app, SystemAccess access, CalendarProvider p, uint64_t attempt) {
  auto request = blocking([access] { return access(); });
  auto answered = co_await std::move(request);
  // Stands when the access request gave no result.
  ConnectOutcome outcome = CalendarRowState::SignInFailed;
  if (answered) {
    if (auto* state = std::get_if<CalendarRowState>(&*answered)) {
      outcome = *state;
    } else {
      // No refresh token is passed, so `keep` skips the key store.
      auto probing = probe(std::get<std::shared_ptr<CalendarSource>>(*answered), std::nullopt);
      outcome = co_await std::move(probing);
    }
  }
  auto done = complete(app, p, attempt, std::move(outcome));
  co_await std::move(done);
}

rt::Task<void> stored_source(CalendarApp app, config::CalendarAccount account) {
  auto& st = *app.state;
  const auto p = account.provider;
  auto connect = st.connect_of(p);
  if (!connect) co_return;
  std::shared_ptr<CalendarSource> source;
  // The default for a web calendar: it stands when the slot is empty or unreadable, or when there
  // is no HTTP client or source factory.
  CalendarRowState state = CalendarRowState::Reconnect;
  if (auto* access = std::get_if<SystemAccess>(&*connect)) {
    auto request = blocking([access = *access] { return access(); });
    auto answered = co_await std::move(request);
    if (!answered) state = CalendarRowState::Offline;
    else if (auto* s = std::get_if<CalendarRowState>(&*answered)) state = *s;
    else source = std::get<std::shared_ptr<CalendarSource>>(*answered);
  } else if (auto slot = token_slot(p); slot && st.keys()) {
    auto keys = st.keys();
    auto read = blocking([keys, s = *slot] { return keys->get(s); });
    auto got = co_await std::move(read);
    // Only a failed read is logged; an empty slot is not an error.
    if (got && !*got) log::warn(kTarget, "calendar token not read", {{"slot", config::provider_account(*slot)}});
    if (got && *got && **got && st.http() && st.make_source())
      source = st.make_source()(st.http(), std::get<OAuthProvider>(*connect), ***got, std::nullopt);
  }
  std::vector<CalendarInfo> calendars;
  if (source) {
    auto reading = source->calendars();
    auto read = co_await std::move(reading);
    if (read) {
      state = CalendarRowState::Connected;
      calendars = std::move(*read);
    } else {
      // The source is kept in the row although its read failed; only the state tells of the
      // failure.
      state = restore_state(read.error(), p);
    }
  }
  // Taken only now, so slow reads of one account do not block the holders of the lock.
  auto lock_task = st.sync_lock.lock();
  auto guard = co_await std::move(lock_task);
  // The reads ran without the lock, so the account may have been removed or replaced meanwhile.
  // Provider and account name must both still match, or the result is dropped.
  bool still = false;
  for (const auto& a : accounts(app)) still = still || (a.provider == p && a.account == account.account);
  if (!still || st.halted()) co_return;
  // Only failures are recorded here; a restored account that works is no new connection.
  if (state != CalendarRowState::Connected) record_state(app, p, state);
  LiveCalendar record;
  record.state = state;
  record.calendars = std::move(calendars);
  record.source = std::move(source);
  st.set_live(p, std::move(record));
}

rt::Task<void> restore_accounts(CalendarApp app) {
  if (!app.state || !app.host.settings || !app.host.settings()) co_return;
  for (const auto& a : accounts(app)) {
    auto one = stored_source(app, a);
    co_await std::move(one);
  }
  // Called once after the loop, so two stored accounts give one change notice, not two.
  changed(app);
  app.state->sync_soon(std::nullopt);
}

}  // namespace dravo::app::calendar
