/*
 * Keeps the calendar rows and the single sign-in slot under locks, and turns them into what the
 * interface shows. A sign-in holds the slot under a number, and its task gives the slot up through
 * `end_attempt` by that number, so a replaced task cannot clear its successor's slot. `facts`
 * merges the registry, live rows and stored accounts into a CalendarFacts copy, working out a
 * state, hint and verbs for each row. `facts_json` then writes that copy out without taking a
 * lock. The `word` overloads give the fixed names used in the JSON and, for providers, in choice
 * ids.
 */
#include "app/calendar/state.h"

#include <fmt/format.h>

#include "core/base/json.h"
#include "core/calendar/google.h"
#include "core/calendar/microsoft.h"

namespace dravo::app::calendar {

// The enum's value is the index, so the words must stay in the order of the enumerators:
// NeedsAdmin is 6 and picks "needs_admin". A new enumerator needs its word at the same position,
// since nothing checks the index. The other `word` overloads work the same way.
std::string_view word(CalendarRowState s) {
  static constexpr std::string_view kWords[] = {"not_connected",  "unavailable", "signing_in",  "connected",
                                                "offline",        "reconnect",   "needs_admin", "missing_access",
                                                "sign_in_failed", "denied"};
  return kWords[static_cast<size_t>(s)];
}

std::string_view word(CalendarVerb v) {
  static constexpr std::string_view kWords[] = {"connect", "cancel", "reconnect", "disconnect", "open_system_settings"};
  return kWords[static_cast<size_t>(v)];
}

std::string_view word(NoticePermission p) {
  static constexpr std::string_view kWords[] = {"granted", "denied", "not_determined", "not_applicable"};
  return kWords[static_cast<size_t>(p)];
}

std::string_view word(ScheduleOutcome o) {
  static constexpr std::string_view kWords[] = {"cancelled", "missed", "refused"};
  return kWords[static_cast<size_t>(o)];
}

std::string_view word(CalendarProvider p) {
  static constexpr std::string_view kWords[] = {"google", "microsoft", "apple"};
  return kWords[static_cast<size_t>(p)];
}

std::string_view display_name(CalendarProvider p) {
  static constexpr std::string_view kNames[] = {"Google", "Microsoft", "the desktop calendar"};
  return kNames[static_cast<size_t>(p)];
}

// A Connected row shows the account itself as its hint, and an empty string when no account is
// given.
std::string hint(CalendarRowState state, CalendarProvider provider, std::optional<std::string_view> account) {
  const bool desktop = provider == CalendarProvider::Apple;
  switch (state) {
    case CalendarRowState::NotConnected: return "Not connected.";
    case CalendarRowState::Unavailable:
      return desktop ? std::string("The desktop calendar isn't available on this computer.")
                     : fmt::format("{} calendars aren't available on this computer.", display_name(provider));
    case CalendarRowState::SigningIn:
      return desktop ? "Reading the desktop's calendars…" : "Finish signing in with your browser.";
    case CalendarRowState::Connected: return account ? std::string(*account) : std::string();
    case CalendarRowState::Offline: return fmt::format("Can't reach {}. Trying again soon.", display_name(provider));
    case CalendarRowState::Reconnect: return "Sign in again to keep reading this calendar.";
    case CalendarRowState::NeedsAdmin: return "Your organisation has to approve Dravo first.";
    case CalendarRowState::MissingAccess: return "Allow calendar access when you sign in.";
    case CalendarRowState::SignInFailed: return "Sign-in didn't finish.";
    case CalendarRowState::Denied: return "No desktop calendar service is running.";
  }
  return {};
}

// A provider without settings still gets its entry, with `connect` left empty; `facts` turns that
// into an Unavailable row instead of dropping it. The Microsoft note is set in either case.
std::vector<ProviderEntry> registry(std::optional<OAuthProvider> google, std::optional<OAuthProvider> microsoft,
                                    std::optional<SystemAccess> desktop) {
  std::vector<ProviderEntry> out(3);
  out[0].provider = CalendarProvider::Google;
  if (google) out[0].connect = ProviderConnect(std::move(*google));
  out[1].provider = CalendarProvider::Microsoft;
  if (microsoft) out[1].connect = ProviderConnect(std::move(*microsoft));
  out[1].note = std::string(kMicrosoftNote);
  out[2].provider = CalendarProvider::Apple;
  if (desktop) out[2].connect = ProviderConnect(std::move(*desktop));
  return out;
}

// The null returns let the caller treat a missing client and a provider without a web source
// alike; the desktop calendar gets its source through SystemAccess instead.
MakeSource builtin_source_factory() {
  return [](std::shared_ptr<const dravo::calendar::http::Client> client, const OAuthProvider& p, std::string refresh,
            std::optional<std::string> access) -> std::shared_ptr<CalendarSource> {
    if (!client) return nullptr;
    switch (p.provider) {
      case CalendarProvider::Google:
        return std::make_shared<dravo::calendar::google::GoogleCalendar>(std::move(client), p, std::move(refresh),
                                                                         std::move(access));
      case CalendarProvider::Microsoft:
        return std::make_shared<dravo::calendar::microsoft::MicrosoftCalendar>(std::move(client), p, std::move(refresh),
                                                                               std::move(access));
      case CalendarProvider::Apple: return nullptr;
    }
    return nullptr;
  };
}

// A bound of 1 is enough because a wake carries no detail: what is due is read from the rows, so
// several requests can share one pending wake.
CalendarState::CalendarState(CalendarParts parts) : parts_(std::move(parts)) {
  auto [tx, rx] = rt::channel<bool>(1);
  wake_tx_ = std::move(tx);
  wake_rx_ = std::move(rx);
}

// Gives a copy, and none both for a provider that is not registered and for one that has no way to
// connect.
std::optional<ProviderConnect> CalendarState::connect_of(CalendarProvider p) const {
  for (const auto& e : parts_.registry)
    if (e.provider == p) return e.connect;
  return std::nullopt;
}

// `fetch_add` gives the old value, so the first attempt is 1 and the empty slot's 0 is never
// handed out before the counter wraps. Relaxed order is enough, as the number only has to be
// unique.
uint64_t CalendarState::next_attempt() { return attempts_.fetch_add(1, std::memory_order_relaxed) + 1; }

// Unlike `begin_sign_in`, this leaves the rows alone; the caller must mark the row of the returned
// provider, which may be `p` itself. The old task is aborted after the lock is released.
std::optional<CalendarProvider> CalendarState::replace_sign_in(CalendarProvider p, uint64_t attempt,
                                                               rt::JoinHandle<void> task) {
  std::optional<rt::JoinHandle<void>> old;
  std::optional<CalendarProvider> replaced;
  {
    std::lock_guard lock(sign_in_mu_);
    old = std::move(sign_in_.task);
    replaced = sign_in_.provider;
    sign_in_.task = std::move(task);
    sign_in_.attempt = attempt;
    sign_in_.provider = p;
  }
  if (old && old->valid()) old->abort();
  return replaced;
}

// `spawn` runs with the sign-in lock held, so it must only start the task and not call back into
// the slot's methods, which would deadlock. A task that finishes at once waits in `end_attempt`
// until its number is stored.
void CalendarState::begin_sign_in(CalendarProvider p,
                                  const std::function<rt::JoinHandle<void>(uint64_t attempt)>& spawn) {
  std::optional<rt::JoinHandle<void>> old;
  {
    std::lock_guard lock(sign_in_mu_);
    old = std::move(sign_in_.task);
    // The rows lock inside the sign-in lock: nothing takes them the other way round.
    if (sign_in_.provider) set_state(*sign_in_.provider, CalendarRowState::SignInFailed);
    const uint64_t attempt = next_attempt();
    // Comes after the old row is marked failed, so that restarting the same provider ends in
    // SigningIn and not in SignInFailed.
    set_state(p, CalendarRowState::SigningIn);
    sign_in_.task = spawn(attempt);
    sign_in_.attempt = attempt;
    sign_in_.provider = p;
  }
  if (old && old->valid()) old->abort();
}

// True goes to one caller per attempt, as the slot is emptied on success. If attempt 2 has
// replaced attempt 1, a late call with 1 gets false and leaves 2 running.
bool CalendarState::end_attempt(uint64_t attempt) {
  std::lock_guard lock(sign_in_mu_);
  if (!sign_in_.provider || sign_in_.attempt != attempt) return false;
  sign_in_ = SignInSlot{};  // the handle is released, the task not cancelled
  return true;
}

// Does not touch the row, so the caller sets its new state. Emptying the slot first means a task
// that finishes before the abort takes effect gets false from `end_attempt`.
std::optional<CalendarProvider> CalendarState::cancel_sign_in(std::optional<CalendarProvider> only) {
  std::optional<rt::JoinHandle<void>> task;
  std::optional<CalendarProvider> cancelled;
  {
    std::lock_guard lock(sign_in_mu_);
    if (!sign_in_.provider || (only && *only != *sign_in_.provider)) return std::nullopt;
    cancelled = sign_in_.provider;
    task = std::move(sign_in_.task);
    sign_in_ = SignInSlot{};
  }
  if (task && task->valid()) task->abort();
  return cancelled;
}

// Replaces the whole record, including the failure count and attempt times; `set_state` changes
// the state alone.
void CalendarState::set_live(CalendarProvider p, LiveCalendar record) {
  std::lock_guard lock(rows_mu);
  rows[p] = std::move(record);
}

// Creates a default record when the provider has none, which is how a first sign-in gets its row.
void CalendarState::set_state(CalendarProvider p, CalendarRowState s) {
  std::lock_guard lock(rows_mu);
  rows[p].state = s;
}

void CalendarState::remove_live(CalendarProvider p) {
  std::lock_guard lock(rows_mu);
  rows.erase(p);
}

void CalendarState::sync_soon(std::optional<CalendarProvider> p) {
  {
    std::lock_guard lock(rows_mu);
    // The attempt times are cleared before the wake is sent; the other way round, the loop could
    // run and still find the rows not due. A failed send is ignored.
    for (auto& [provider, record] : rows)
      if (!p || provider == *p) record.last_attempt_ms.reset();
  }
  (void)wake_tx_.try_send(true);
}

bool CalendarState::lists(CalendarProvider p, std::string_view calendar_id) const {
  std::lock_guard lock(rows_mu);
  auto it = rows.find(p);
  if (it == rows.end()) return false;
  for (const auto& c : it->second.calendars)
    if (c.id == calendar_id) return true;
  return false;
}

// Looks the row up with `find`, because indexing the map would add a record, and `facts` treats a
// row with a record differently from one without.
bool CalendarState::desktop_denied() const {
  std::lock_guard lock(rows_mu);
  auto it = rows.find(CalendarProvider::Apple);
  return it != rows.end() && it->second.state == CalendarRowState::Denied;
}

std::optional<CalendarRowState> CalendarState::state_of(CalendarProvider p) const {
  std::lock_guard lock(rows_mu);
  auto it = rows.find(p);
  if (it == rows.end()) return std::nullopt;
  return it->second.state;
}

bool CalendarState::set_notices(NoticePermission p) {
  std::lock_guard lock(notices_mu_);
  bool changed = notices_ != p;
  notices_ = p;
  return changed;
}

namespace {

// Unavailable and SigningIn return early, so they never offer Disconnect, even with a stored
// account. The other states add it last: Reconnect with an account gives reconnect, then
// disconnect.
std::vector<CalendarVerb> verbs_of(CalendarRowState s, bool account) {
  using V = CalendarVerb;
  std::vector<V> out;
  switch (s) {
    case CalendarRowState::NotConnected:
    case CalendarRowState::NeedsAdmin:
    case CalendarRowState::MissingAccess:
    case CalendarRowState::SignInFailed: out = {V::Connect}; break;
    case CalendarRowState::Unavailable: return {};
    case CalendarRowState::SigningIn: return {V::Cancel};
    case CalendarRowState::Connected:
    case CalendarRowState::Offline: break;
    case CalendarRowState::Reconnect: out = {V::Reconnect}; break;
    case CalendarRowState::Denied: out = {V::OpenSystemSettings}; break;
  }
  if (account) out.push_back(V::Disconnect);
  return out;
}

}  // namespace

// The rows lock is taken once per provider and only to copy, so a change between two providers can
// show in the later row alone. If several accounts name one provider, the first is used.
CalendarFacts CalendarState::facts(std::span<const config::CalendarAccount> accounts, uint64_t now_ms) const {
  CalendarFacts f;
  for (const auto& entry : parts_.registry) {
    const config::CalendarAccount* account = nullptr;
    for (const auto& a : accounts)
      if (a.provider == entry.provider) {
        account = &a;
        break;
      }
    CalendarRow row;
    row.provider = entry.provider;
    std::vector<CalendarInfo> calendars;
    bool has_record = false;
    CalendarRowState state;
    {
      std::lock_guard lock(rows_mu);
      auto it = rows.find(entry.provider);
      if (it != rows.end()) {
        has_record = true;
        calendars = it->second.calendars;
        state = it->second.state;
      }
    }
    // `state` has no value until one of these branches or the record sets it, so the order
    // matters. A stored account without a record, as before its first sync, shows Connected; a
    // Connected record whose account is gone shows NotConnected. States such as SignInFailed pass
    // through with or without an account.
    if (!entry.connect) state = CalendarRowState::Unavailable;
    else if (!has_record) state = account ? CalendarRowState::Connected : CalendarRowState::NotConnected;
    else if (state == CalendarRowState::Connected && !account) state = CalendarRowState::NotConnected;
    row.state = state;
    row.hint = hint(state, entry.provider, account ? std::optional<std::string_view>(account->account) : std::nullopt);
    row.note = entry.note;
    if (account) row.account = account->account;
    // Only calendars in the live record are listed; a stored id that the record lacks does not
    // appear. Without an account nothing is selected.
    for (auto& c : calendars) {
      bool selected = false;
      if (account)
        for (const auto& id : account->calendars) selected = selected || id == c.id;
      row.calendars.push_back({c.id, c.name, selected});
    }
    const bool available = state != CalendarRowState::Unavailable;
    row.available = available;
    // An unavailable row offers nothing, not even disconnect.
    row.verbs = available ? verbs_of(state, account != nullptr) : std::vector<CalendarVerb>{};
    f.rows.push_back(std::move(row));
  }
  // Stays held to the end of the function, so code holding the prompt or schedule lock must not
  // ask for this one.
  std::lock_guard notices(notices_mu_);
  f.notifications = notices_;
  {
    std::lock_guard lock(prompt_mu);
    if (prompt) f.prompt = CalendarFacts::PromptFacts{prompt->prompt_id, prompt->expires_at_ms};
  }
  {
    std::lock_guard lock(schedule_mu);
    if (scheduled) f.armed = CalendarFacts::Armed{scheduled->choice_id, scheduled->clock, scheduled->invite.start_ms};
    // The end is exclusive: with `until_ms` at 10000 the note shows at 9999 and is gone at 10000.
    // It is only left out here, not erased.
    if (note && now_ms < note->until_ms) f.note = CalendarFacts::Note{note->outcome, note->sentence, note->at_ms};
  }
  return f;
}

std::vector<std::pair<CalendarProvider, CalendarRowState>> CalendarFacts::needs_you() const {
  std::vector<std::pair<CalendarProvider, CalendarRowState>> out;
  for (const auto& r : rows)
    if (r.state == CalendarRowState::Reconnect || r.state == CalendarRowState::NeedsAdmin)
      out.emplace_back(r.provider, r.state);
  return out;
}

namespace {
// Writes null for none, so the key stays present and an empty string remains distinct from no
// value.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }
}  // namespace

std::string facts_json(const CalendarFacts& f) {
  json::Value rows = json::Value::array();
  for (const auto& r : f.rows) {
    json::Value row = json::Value::object();
    row.set("provider", word(r.provider));
    row.set("available", r.available);
    row.set("state", word(r.state));
    row.set("hint", r.hint);
    row.set("note", opt_text(r.note));
    row.set("account", opt_text(r.account));
    json::Value cals = json::Value::array();
    for (const auto& c : r.calendars) {
      json::Value cal = json::Value::object();
      cal.set("id", c.id);
      cal.set("name", c.name);
      cal.set("selected", c.selected);
      cals.push_back(std::move(cal));
    }
    row.set("calendars", std::move(cals));
    json::Value verbs = json::Value::array();
    for (auto v : r.verbs) verbs.push_back(word(v));
    row.set("verbs", std::move(verbs));
    rows.push_back(std::move(row));
  }
  json::Value out = json::Value::object();
  out.set("rows", std::move(rows));
  out.set("notifications", word(f.notifications));
  if (f.prompt) {
    json::Value p = json::Value::object();
    p.set("promptId", f.prompt->prompt_id);
    p.set("expiresAtMs", f.prompt->expires_at_ms);
    out.set("prompt", std::move(p));
  } else {
    out.set("prompt", nullptr);
  }
  // The "scheduled" object is written even when nothing is armed and there is no note; both its
  // keys are then null.
  json::Value scheduled = json::Value::object();
  if (f.armed) {
    json::Value a = json::Value::object();
    a.set("choiceId", f.armed->choice_id);
    a.set("clock", f.armed->clock);
    a.set("startsAtMs", f.armed->starts_at_ms);
    scheduled.set("armed", std::move(a));
  } else {
    scheduled.set("armed", nullptr);
  }
  if (f.note) {
    json::Value n = json::Value::object();
    n.set("outcome", word(f.note->outcome));
    n.set("sentence", f.note->sentence);
    n.set("atMs", f.note->at_ms);
    scheduled.set("note", std::move(n));
  } else {
    scheduled.set("note", nullptr);
  }
  out.set("scheduled", std::move(scheduled));
  return json::to_string(out);
}

// The event id comes last because it may contain a slash, while the provider word and the number
// cannot; "google/5000/a/b" still splits at its first two slashes. The overloads below build the
// same id from an event and from its invite, so the two can be compared.
std::string choice_id(CalendarProvider p, uint64_t start_ms, std::string_view event_id) {
  return fmt::format("{}/{}/{}", word(p), start_ms, event_id);
}
std::string choice_id(const CalendarEvent& e) { return choice_id(e.provider, e.start_ms, e.event_id); }
std::string choice_id(const dravo::meeting::MeetingInvite& i) { return choice_id(i.provider, i.start_ms, i.event_id); }

std::string local_clock(uint64_t ms, int64_t offset_minutes) {
  // floor((ms + offset) / 60 000) mod 1440, with floor division.
  const __int128 local = static_cast<__int128>(ms) + static_cast<__int128>(offset_minutes) * 60'000;
  // The 128-bit type keeps the sum from overflowing for any input. Division rounds towards zero,
  // hence the step down: 30000 ms at offset -1 gives -30000, quotient 0, then minute -1.
  __int128 minutes = local / 60'000;
  if (local % 60'000 < 0) --minutes;
  int64_t m = static_cast<int64_t>(minutes % 1440);
  // The remainder keeps the sign, so times before the epoch's midnight are lifted into 0 to 1439:
  // -1 becomes 1439, shown as "23:59".
  if (m < 0) m += 1440;
  return fmt::format("{:02}:{:02}", m / 60, m % 60);
}

}  // namespace dravo::app::calendar
