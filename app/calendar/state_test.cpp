/*
 * Checks what a CalendarState reports for hand-made prompts, live records and stored accounts,
 * with the time passed in as plain milliseconds. Most tests build a fresh state over the full
 * registry, set its fields or live records directly, then compare what facts() returns. Accounts
 * are handed to facts() on each call, so a row's outcome depends on both the record in the state
 * and the accounts given. The sign-in test follows one slot through replacing, cancelling and
 * ending attempts. The last test goes through a CalendarApp and a recording host to check which
 * events go out, and in what order.
 */
#include "app/calendar/state.h"

#include <gtest/gtest.h>

#include "app/calendar/app.h"
#include "app/calendar/test_support.h"

namespace dravo::app::calendar {
namespace {

using namespace testing;

// Comparing the words as one vector checks both which verbs a row offers and the order they come
// in.
std::vector<std::string> verb_words(const CalendarRow& r) {
  std::vector<std::string> out;
  for (auto v : r.verbs) out.emplace_back(word(v));
  return out;
}

TEST(CalendarFactsTest, NothingStoredShowsThreeUnconnectedRowsAndNothingArmed) {
  // With no accounts and no live records, the three rows can only come from the registry.
  CalendarState state({full_registry(), nullptr, {}, {}, nullptr, {}});
  auto f = state.facts({}, 0);
  ASSERT_EQ(f.rows.size(), 3u);
  for (const auto& r : f.rows) {
    EXPECT_EQ(r.state, CalendarRowState::NotConnected);
    EXPECT_EQ(r.hint, "Not connected.");
    EXPECT_EQ(verb_words(r), std::vector<std::string>{"connect"});
    EXPECT_TRUE(r.available);
  }
  // Rows come in a fixed order, Google, Microsoft, Apple, and the tests below index them by
  // position.
  EXPECT_EQ(f.rows[1].note, std::string(kMicrosoftNote));
  EXPECT_EQ(f.rows[0].note, std::nullopt);
  // Comparing the whole string pins the key order too, and that absent values are written as null
  // instead of being left out.
  EXPECT_EQ(
      facts_json(f),
      R"({"rows":[)"
      R"({"provider":"google","available":true,"state":"not_connected","hint":"Not connected.","note":null,"account":null,"calendars":[],"verbs":["connect"]},)"
      R"({"provider":"microsoft","available":true,"state":"not_connected","hint":"Not connected.","note":"Work accounts may need their IT team to approve Dravo.","account":null,"calendars":[],"verbs":["connect"]},)"
      R"({"provider":"apple","available":true,"state":"not_connected","hint":"Not connected.","note":null,"account":null,"calendars":[],"verbs":["connect"]}],)"
      R"("notifications":"not_applicable","prompt":null,"scheduled":{"armed":null,"note":null}})");
}

TEST(CalendarFactsTest, RowStatesAgainstTheStoredAccounts) {
  struct Case {
    const char* what;
    bool google_available;
    std::optional<CalendarRowState> record;  // Microsoft's record, when it has one
    // Whether facts() is given a stored Microsoft account, apart from any live record.
    bool account;
    CalendarRowState state;
    const char* hint;
    std::vector<std::string> verbs;
  } cases[] = {
      {"offline, kept",
       true,
       CalendarRowState::Offline,
       true,
       CalendarRowState::Offline,
       "Can't reach Microsoft. Trying again soon.",
       {"disconnect"}},
      {"no record, account", true, std::nullopt, true, CalendarRowState::Connected, "me@example.com", {"disconnect"}},
      {"connected, account gone",
       true,
       CalendarRowState::Connected,
       false,
       CalendarRowState::NotConnected,
       "Not connected.",
       {"connect"}},
      {"reconnect",
       true,
       CalendarRowState::Reconnect,
       true,
       CalendarRowState::Reconnect,
       "Sign in again to keep reading this calendar.",
       {"reconnect", "disconnect"}},
      {"signing in",
       true,
       CalendarRowState::SigningIn,
       true,
       CalendarRowState::SigningIn,
       "Finish signing in with your browser.",
       {"cancel"}},
      {"failed, no account",
       true,
       CalendarRowState::SignInFailed,
       false,
       CalendarRowState::SignInFailed,
       "Sign-in didn't finish.",
       {"connect"}},
  };
  for (const auto& c : cases) {
    // A new state for each case keeps one case's live record from leaking into the next.
    CalendarState state({full_registry(), nullptr, {}, {}, nullptr, {}});
    if (c.record) {
      LiveCalendar r;
      r.state = *c.record;
      // The record itself marks "cal" as selected. The check on calendars[0] therefore shows that
      // the tick follows the stored account: with the account gone it must read false although the
      // record says true.
      r.calendars = {{"cal", "Work", true}, {"other", "Home", false}};
      state.set_live(CalendarProvider::Microsoft, r);
    }
    std::vector<config::CalendarAccount> accounts;
    if (c.account) accounts.push_back(account(CalendarProvider::Microsoft));
    auto row = state.facts(accounts, 0).rows[1];
    EXPECT_EQ(row.state, c.state) << c.what;
    EXPECT_EQ(row.hint, c.hint) << c.what;
    EXPECT_EQ(verb_words(row), c.verbs) << c.what;
    EXPECT_EQ(row.account.has_value(), c.account) << c.what;
    if (c.record) {
      // Both calendars stay listed in each case with a record, even when the account is gone; only
      // the ticks change.
      ASSERT_EQ(row.calendars.size(), 2u) << c.what;
      EXPECT_EQ(row.calendars[0].selected, c.account) << c.what;
      EXPECT_FALSE(row.calendars[1].selected) << c.what;
    }
  }
}

TEST(CalendarFactsTest, AnUnavailableProviderOffersNothingEvenWithAnAccount) {
  auto reg = full_registry();
  // Dropping the connect entry is what makes Google unavailable. The stored account stays, yet the
  // row must not offer even "disconnect".
  reg[0].connect.reset();
  CalendarState state({reg, nullptr, {}, {}, nullptr, {}});
  std::vector<config::CalendarAccount> accounts{account(CalendarProvider::Google)};
  auto row = state.facts(accounts, 0).rows[0];
  EXPECT_EQ(row.state, CalendarRowState::Unavailable);
  EXPECT_FALSE(row.available);
  EXPECT_EQ(row.hint, "Google calendars aren't available on this computer.");
  EXPECT_TRUE(row.verbs.empty());
}

TEST(CalendarFactsTest, StoredPromptArmedRecordingAndANoteUntilItsTime) {
  CalendarState state({full_registry(), nullptr, {}, {}, nullptr, {}});
  // A prompt whose notice nobody opened yet is in the facts: the Recorder shows it.
  state.prompt = Prompt{"01J0000000000000000000000P", {}, 5'000, false, false, {}};
  state.scheduled = ScheduledRecording{"google/9000/e", {}, "09:05", std::nullopt, false};
  // The armed facts take starts_at_ms from the invite's start, so it has to be set for the check
  // on 9'000 below.
  state.scheduled->invite.start_ms = 9'000;
  state.note = ScheduleNote{"Scheduled recording cancelled.", 100, 1'000, ScheduleOutcome::Cancelled};
  // 999 is the last millisecond at which a note with until_ms 1'000 still shows.
  auto f = state.facts({}, 999);
  ASSERT_TRUE(f.prompt);
  EXPECT_EQ(f.prompt->expires_at_ms, 5'000u);
  ASSERT_TRUE(f.armed);
  EXPECT_EQ(f.armed->starts_at_ms, 9'000u);
  ASSERT_TRUE(f.note);
  // The limit is exclusive, so at exactly 1'000 the note is gone from the facts.
  EXPECT_FALSE(state.facts({}, 1'000).note);  // past until_ms; still stored
  EXPECT_TRUE(state.note);
}

TEST(CalendarStateTest, SignInSlotCancelAndEndAttempt) {
  CalendarState state({full_registry(), nullptr, {}, {}, nullptr, {}});
  // Cancelling with an empty slot reports that there was nothing to cancel.
  EXPECT_EQ(state.cancel_sign_in(std::nullopt), std::nullopt);
  auto first = state.next_attempt();
  EXPECT_EQ(state.replace_sign_in(CalendarProvider::Microsoft, first, {}), std::nullopt);
  auto second = state.next_attempt();
  // There is one slot for all providers. Replacing returns the provider whose sign-in was pushed
  // out, here Microsoft, and nullopt when the slot was empty.
  EXPECT_EQ(state.replace_sign_in(CalendarProvider::Google, second, {}), CalendarProvider::Microsoft);
  EXPECT_FALSE(state.end_attempt(first));  // an older attempt leaves the newer one
  // Naming a provider cancels only that provider's sign-in, and Google holds the slot now. The
  // nullopt on the next line matches whoever holds it.
  EXPECT_EQ(state.cancel_sign_in(CalendarProvider::Microsoft), std::nullopt);
  EXPECT_EQ(state.cancel_sign_in(std::nullopt), CalendarProvider::Google);
  // The cancel above already emptied the slot, so the attempt that held it has nothing left to
  // end.
  EXPECT_FALSE(state.end_attempt(second));
}

TEST(CalendarFactsTest, NeedsYouListsReconnectAndAdminRows) {
  CalendarState state({full_registry(), nullptr, {}, {}, nullptr, {}});
  state.set_state(CalendarProvider::Google, CalendarRowState::NeedsAdmin);
  state.set_state(CalendarProvider::Microsoft, CalendarRowState::Offline);
  state.set_state(CalendarProvider::Apple, CalendarRowState::Reconnect);
  std::vector<config::CalendarAccount> all{account(CalendarProvider::Google), account(CalendarProvider::Microsoft),
                                           account(CalendarProvider::Apple)};
  // Google and Apple are listed in row order; Offline is left out, as that row says it will try
  // again by itself.
  auto needs = state.facts(all, 0).needs_you();
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[0].first, CalendarProvider::Google);
  EXPECT_EQ(needs[1].second, CalendarRowState::Reconnect);
}

TEST(CalendarAppTest, ChangedEmitsTheFactsThenSettingsChanged) {
  Recorder rec;
  // The host's callbacks point back into rec, so rec is declared first and outlives the app.
  CalendarApp app{std::make_shared<CalendarState>(CalendarParts{full_registry(), nullptr, {}, {}, nullptr, {}}),
                  rec.host()};
  note_notifications(app, NoticePermission::Granted);
  note_notifications(app, NoticePermission::Granted);  // unchanged: nothing
  ASSERT_EQ(rec.events.size(), 2u);
  // The facts event must come before the settings event, which is why both land in one list.
  EXPECT_EQ(rec.events[0], "calendar-facts-changed");
  EXPECT_EQ(rec.events[1], "settings-changed");
  EXPECT_NE(rec.facts_payloads[0].find(R"("notifications":"granted")"), std::string::npos);
  // An app without a state yields empty facts, not even the three unconnected rows.
  CalendarApp unmanaged{nullptr, rec.host()};
  EXPECT_TRUE(current_facts(unmanaged).rows.empty());
}

}  // namespace
}  // namespace dravo::app::calendar
