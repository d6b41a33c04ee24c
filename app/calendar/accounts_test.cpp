/*
 * Runs the connect and restore paths against an in-memory key store, fake sources and a recorder
 * that plays the host. The fixture tests feed finished outcomes to `complete` or start
 * `restore_accounts`, then look at the settings, the tokens, the row states and the recorded
 * signals. The desktop tests use a fake system calendar to check how access, records and errors
 * are translated, and what a recheck does once access has changed.
 */
#include "app/calendar/accounts.h"

#include <gtest/gtest.h>

#include "app/calendar/desktop.h"
#include "app/calendar/test_support.h"
#include "core/base/runtime.h"
#include "os-calendar/fake_os_calendar.h"

namespace dravo::app::calendar {
namespace {

using namespace testing;
using config::KeyProvider;
using pipeline_runner::CalendarConnectionResult;
using pipeline_runner::CalendarSignal;

// Each test gets its own key store, recorder and state, so no token or row carries over to the
// next.
class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest() {
    // There is no HTTP client here, so a test that restores web accounts has to put in a state of
    // its own.
    app_ = {std::make_shared<CalendarState>(CalendarParts{full_registry(), keys_, {}, {}, nullptr, {}}), rec_.host()};
  }
  // A failed assertion leaves only this helper; the test that called it goes on.
  void run(rt::Task<void> t) { ASSERT_TRUE(rt_.block_on(std::move(t))); }
  // A Google connect that got as far as its tokens, kept as the current attempt.
  void complete_google(std::string token) {
    // The attempt is registered first, because `complete` drops an outcome whose attempt is not
    // the current one.
    const uint64_t attempt = app_.state->next_attempt();
    (void)app_.state->replace_sign_in(CalendarProvider::Google, attempt, {});
    auto source = std::make_shared<FakeSource>(CalendarProvider::Google);
    // One primary and one other calendar, to show which of them the saved account selects.
    source->calendar_list = {{"primary", "Me", true}, {"team", "Team", false}};
    run(complete(app_, CalendarProvider::Google, attempt,
                 Connected{source, "me@example.com", source->calendar_list, std::move(token)}));
  }
  CalendarRowState state(CalendarProvider p) {
    return app_.state->state_of(p).value_or(CalendarRowState::NotConnected);
  }

  // Declared first and so destroyed last, after the state and the recorder that its tasks may use.
  rt::Runtime rt_{rt::RuntimeOptions{"calendar-accounts-test", 2}};
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
  Recorder rec_;
  CalendarApp app_;
};

TEST_F(AccountsTest, AConnectKeepsTheTokenAndOneAccountWithTheDefaultCalendar) {
  complete_google("token-1");
  complete_google("token-2");  // a reconnect replaces the entry
  ASSERT_EQ(rec_.settings.calendar_accounts.size(), 1u);
  // "team" is not primary, so it is left out of the saved selection.
  EXPECT_EQ(rec_.settings.calendar_accounts[0].calendars, std::vector<std::string>{"primary"});
  EXPECT_EQ(keys_->get(KeyProvider::CalendarGoogle).value(), "token-2");
  EXPECT_EQ(state(CalendarProvider::Google), CalendarRowState::Connected);
  // Both connects record signals; only the last one is compared.
  EXPECT_EQ(rec_.take_signals().back(),
            bytes(CalendarSignal::connection(CalendarProvider::Google, CalendarConnectionResult::Connected)));
}

TEST_F(AccountsTest, AKeyWriteThatFailsWritesNoAccountAndAsksToReconnect) {
  // The token write fails, so `keep` returns before it reaches the settings.
  keys_->fail_with("no key ring");
  complete_google("token-1");
  EXPECT_TRUE(rec_.settings.calendar_accounts.empty());
  EXPECT_EQ(state(CalendarProvider::Google), CalendarRowState::Reconnect);
  // The whole list is compared: the failure is recorded once and nothing else is.
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::connection(
                                     CalendarProvider::Google, CalendarConnectionResult::ReconnectNeeded))});
}

TEST_F(AccountsTest, AFailedSaveGivesTheOldTokenBackOrClearsANewOne) {
  complete_google("working");
  // From here on the token write succeeds and the settings save after it fails, which is the case
  // that needs an undo.
  rec_.save_fails = true;
  complete_google("attempt");
  // "attempt" was written over "working" for a moment; the failed save put the old token back.
  EXPECT_EQ(keys_->get(KeyProvider::CalendarGoogle).value(), "working");
  EXPECT_EQ(state(CalendarProvider::Google), CalendarRowState::SignInFailed);
  EXPECT_EQ(rec_.settings.calendar_accounts.size(), 1u);

  // With the slot empty there is no previous token, so the failed save has to clear "first"
  // instead of restoring something.
  ASSERT_TRUE(keys_->clear(KeyProvider::CalendarGoogle));
  complete_google("first");
  EXPECT_EQ(keys_->get(KeyProvider::CalendarGoogle).value(), std::nullopt);
}

TEST_F(AccountsTest, AnOutcomeOfAReplacedAttemptOrDuringAWipeChangesNothing) {
  // The second registration makes `old` stale before its outcome arrives.
  const uint64_t old = app_.state->next_attempt();
  (void)app_.state->replace_sign_in(CalendarProvider::Google, old, {});
  (void)app_.state->replace_sign_in(CalendarProvider::Google, app_.state->next_attempt(), {});
  run(complete(app_, CalendarProvider::Google, old, CalendarRowState::NeedsAdmin));
  // No state at all, rather than `NeedsAdmin`, shows that the stale outcome was dropped.
  EXPECT_EQ(app_.state->state_of(CalendarProvider::Google), std::nullopt);
  // After the halt even the current attempt is refused, so neither the token nor the account is
  // written.
  app_.state->halt();
  complete_google("t");
  EXPECT_TRUE(rec_.settings.calendar_accounts.empty());
  EXPECT_EQ(keys_->item_count(), 0u);
}

TEST_F(AccountsTest, RestoreFromTheKeyStore) {
  rec_.settings.calendar_accounts = {account(CalendarProvider::Google), account(CalendarProvider::Microsoft)};
  std::vector<std::optional<std::string>> built;
  auto source = std::make_shared<FakeSource>(CalendarProvider::Google);
  source->calendars_error = SourceError::offline();
  // `stored_source` builds a web source only when there is an HTTP client; the factory below
  // ignores it and returns the fake.
  auto parts = CalendarParts{full_registry(), keys_, {}, {}, *dravo::calendar::http::client(), {}};
  parts.make_source = [&](auto, const OAuthProvider& p, std::string refresh, auto) -> std::shared_ptr<CalendarSource> {
    built.push_back(refresh);
    return p.provider == CalendarProvider::Google ? source : nullptr;
  };
  app_.state = std::make_shared<CalendarState>(std::move(parts));
  // Only Google gets a token, so the Microsoft account stops before the factory is called.
  ASSERT_TRUE(keys_->set(KeyProvider::CalendarGoogle, "stored"));
  run(restore_accounts(app_));
  // Google answered offline and keeps its source; Microsoft has no token: reconnect.
  EXPECT_EQ(state(CalendarProvider::Google), CalendarRowState::Offline);
  EXPECT_EQ(state(CalendarProvider::Microsoft), CalendarRowState::Reconnect);
  // One entry proves that the factory ran once, with the stored token.
  EXPECT_EQ(built, std::vector<std::optional<std::string>>{"stored"});
  {
    // The rows are read directly here, so the test takes their mutex itself.
    std::lock_guard lock(app_.state->rows_mu);
    EXPECT_TRUE(app_.state->rows.at(CalendarProvider::Google).source);
    EXPECT_FALSE(app_.state->rows.at(CalendarProvider::Microsoft).source);
  }
  // Two accounts were restored, yet the change was published once, after the loop.
  EXPECT_EQ(rec_.count("calendar-facts-changed"), 1u);
}

TEST(DesktopCalendarTest, RecordsAndAccess) {
  os_calendar::FakeOsCalendar store;
  // The second calendar has no account name, so its display name has to stay "Work" without a
  // separator.
  store.set_calendars({{"a", "Work", "Office", true}, {"b", "Work", "", false}});
  os_calendar::OsEvent e;
  e.calendar_id = "a";
  // For a recurring event this id is expected back as the series id.
  e.event_id = "ev";
  e.recurring = true;
  e.start_ms = 1'000;
  e.end_ms = 2'000;
  e.organizer =
      os_calendar::OsParticipant{"   ", "MAILTO:Boss@Example.com?subject=x", false,
                                 os_calendar::ParticipantStatus::Accepted, os_calendar::ParticipantKind::Person};
  // "urn:room" is no mail address, so the email is none; the kind `Room` is what marks a resource.
  e.attendees = {
      {"Room 1", "urn:room", false, os_calendar::ParticipantStatus::Accepted, os_calendar::ParticipantKind::Room}};
  store.set_events({e});

  store.set_prompt_answer(os_calendar::AccessStatus::Denied);
  EXPECT_EQ(std::get<CalendarRowState>(request_desktop_access(store)), CalendarRowState::Denied);
  // Access is now granted up front, so the second request shows no prompt and the count below
  // stays at 1.
  store.set_status(os_calendar::AccessStatus::Granted);
  auto granted = request_desktop_access(store);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<CalendarSource>>(granted));
  EXPECT_EQ(store.prompts_shown(), 1u);

  rt::Runtime rt{rt::RuntimeOptions{"calendar-desktop-test", 2}};
  auto source = std::get<std::shared_ptr<CalendarSource>>(granted);
  auto cals = rt.block_on(source->calendars()).value();
  ASSERT_TRUE(cals);
  EXPECT_EQ((*cals)[0].name, "Work · Office");
  EXPECT_EQ((*cals)[1].name, "Work");
  // The range 0 to 5,000 contains the event at 1,000 to 2,000.
  auto events = rt.block_on(source->events({"a"}, 0, 5'000)).value();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  const auto& got = (*events)[0];
  EXPECT_EQ(got.series_id, "ev");
  EXPECT_EQ(got.organizer->name, std::nullopt);
  EXPECT_EQ(got.organizer->email, "boss@example.com");
  EXPECT_TRUE(got.attendees[0].is_resource);
  EXPECT_EQ(got.attendees[0].email, std::nullopt);

  // A refusal after access was granted must come back from the source as missing access.
  store.fail_with(os_calendar::OsCalendarError::not_allowed());
  auto refused = rt.block_on(source->calendars()).value();
  EXPECT_EQ(refused.error(), SourceError::missing_access());
  // The first has the right scheme but no "@", the second an "@" but the wrong scheme; both give
  // no address.
  EXPECT_EQ(mailto_address(std::string("mailto:nobody")), std::nullopt);
  EXPECT_EQ(mailto_address(std::string("https://x@y")), std::nullopt);
}

}  // namespace
}  // namespace dravo::app::calendar

namespace dravo::app::calendar {
namespace {

using namespace testing;

// The desktop row denied, then the user coming back to the main window: nothing changes
// while access is still refused; once granted, the stored account is read again, and
// without one the row falls back to not connected.
TEST(DesktopCalendarTest, TheRecheckOnFocusFollowsTheAccessNow) {
  os_calendar::FakeOsCalendar store;
  store.set_calendars({{"a", "Work", "Office", true}});
  store.set_status(os_calendar::AccessStatus::Denied);
  rt::Runtime rt{rt::RuntimeOptions{"calendar-recheck-test", 2}};
  Recorder rec;
  // Only the desktop calendar can connect here. Its access function refers to `store`, which must
  // outlive the registry.
  auto registry =
      calendar::registry(std::nullopt, std::nullopt, SystemAccess([&store] { return request_desktop_access(store); }));
  // No key store is needed, since the desktop calendar has no token slot.
  CalendarApp app{std::make_shared<CalendarState>(CalendarParts{registry, nullptr, {}, {}, nullptr, {}}), rec.host()};
  auto state = [&] { return app.state->state_of(CalendarProvider::Apple); };

  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "an account stored" : "no account");
    {
      std::lock_guard lock(rec.mu);
      rec.settings.calendar_accounts.clear();
      if (stored) rec.settings.calendar_accounts.push_back(account(CalendarProvider::Apple, "This computer", {"a"}));
    }
    // The pass before ended with access granted, so status and row are set back to denied.
    store.set_status(os_calendar::AccessStatus::Denied);
    app.state->set_state(CalendarProvider::Apple, CalendarRowState::Denied);
    // Counted anew in each pass, so the checks below do not depend on what earlier passes
    // published.
    const size_t published = rec.count("calendar-facts-changed");
    ASSERT_TRUE(rt.block_on(recheck_access(app, store)));
    EXPECT_EQ(state(), CalendarRowState::Denied);
    EXPECT_EQ(rec.count("calendar-facts-changed"), published);

    // A store that fails must leave the row as it is, just as a plain refusal does.
    store.fail_with(os_calendar::OsCalendarError::timed_out());
    ASSERT_TRUE(rt.block_on(recheck_access(app, store)));
    EXPECT_EQ(state(), CalendarRowState::Denied);
    // The failure is lifted before access is granted, or the stored account could not be read.
    store.fail_with(std::nullopt);

    store.set_status(os_calendar::AccessStatus::Granted);
    ASSERT_TRUE(rt.block_on(recheck_access(app, store)));
    // With an account stored the row is read again and connected; without one its state is
    // removed, not set to `NotConnected`.
    EXPECT_EQ(state(), stored ? std::optional(CalendarRowState::Connected) : std::nullopt);
    EXPECT_EQ(rec.count("calendar-facts-changed"), published + 1);
    // The facts still list a provider that has no state, and show it as `NotConnected`.
    const auto row = app.state->facts(rec.settings.calendar_accounts, 0).rows.back();
    EXPECT_EQ(row.state, stored ? CalendarRowState::Connected : CalendarRowState::NotConnected);
    EXPECT_EQ(rec.settings.calendar_accounts.size(), stored ? 1u : 0u);  // the recheck writes no account
  }
}

}  // namespace
}  // namespace dravo::app::calendar
