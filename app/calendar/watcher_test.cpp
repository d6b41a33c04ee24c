/*
 * Exercises the sync pass, the pacing of reads, the meeting lists and the texts they show. The
 * fixture tests follow one path: connect() puts a fake source in a provider's row, pass() runs one
 * sync at a chosen time, and the test then looks at the row, the recorded signals or the list
 * built from the cached events. Time is passed in as a number, so the tests choose it rather than
 * wait. Order matters between passes, since the attempt time and failure count left by one decide
 * whether the next reads.
 */
#include "app/calendar/watcher.h"

#include <gtest/gtest.h>

#include "app/calendar/test_support.h"
#include "core/base/runtime.h"

namespace dravo::app::calendar {
namespace {

using namespace testing;

constexpr uint64_t kDay = 1'741'046'400'000;  // 2025-03-04 00:00 UTC
// Epoch milliseconds on the fixed day: at(10, 0) is kDay + 36'000'000, the same moment as kStart
// in the first test.
constexpr uint64_t at(int h, int m, int s = 0) {
  return kDay + static_cast<uint64_t>(h) * 3'600'000 + static_cast<uint64_t>(m) * 60'000 +
         static_cast<uint64_t>(s) * 1'000;
}

// Time to come is rounded up and time past is rounded down: 60'001 ms ahead reads "In 2 min",
// while 240'000 ms ago reads 4 min. Less than a minute past the start, or up to exactly a minute
// before it, is "Starts now". Beyond 60 minutes ahead the timing is dropped and the people count
// stands alone.
TEST(PromptMetaTest, TimingAndPeople) {
  constexpr uint64_t kStart = 1'741'082'400'000;  // 2025-03-04 10:00 UTC
  struct Case {
    int64_t start_minus_now;
    uint32_t people;
    const char* meta;
  } cases[] = {
      {60'001, 0, "In 2 min"},
      {60'000, 1, "Starts now · 1 person"},
      {-59'999, 3, "Starts now · 3 people"},
      {-60'000, 0, "Started 1 min ago"},
      {-240'000, 2, "Started 4 min ago · 2 people"},
      {3'600'000, 0, "In 60 min"},
      {3'600'001, 2, "2 people"},
      {3'600'001, 0, ""},
  };
  for (const auto& c : cases) {
    // The offset can be negative, so the subtraction is done signed: -240'000 puts now four
    // minutes after kStart.
    const uint64_t now = static_cast<uint64_t>(static_cast<int64_t>(kStart) - c.start_minus_now);
    EXPECT_EQ(meta(kStart, c.people, now), c.meta) << c.start_minus_now;
  }
}

// After a success the next read falls on a fixed minute of the clock, not a fixed time after the
// last one: a read at 10:13:30 is due again at 10:14, one at 10:14:10 not before 10:29. Failures
// 1, 2 and 4 wait 1, 2 and 8 minutes; the fifth returns to the base pace. An attempt that lies in
// the future counts as due, or a clock set back would stall the reads.
TEST(SyncPaceTest, DueTimesAfterAReadAndAfterFailures) {
  struct Case {
    const char* what;
    std::optional<uint64_t> last;
    uint32_t failures;
    uint64_t now;
    bool due;
  } cases[] = {
      {"never read", std::nullopt, 0, at(10, 0), true},
      {"10:13:30 read, 10:13:59", at(10, 13, 30), 0, at(10, 13, 59), false},
      {"10:13:30 read, 10:14", at(10, 13, 30), 0, at(10, 14), true},
      {"10:14:10 read, 10:28:59", at(10, 14, 10), 0, at(10, 28, 59), false},
      {"10:14:10 read, 10:29", at(10, 14, 10), 0, at(10, 29), true},
      {"1 failure, 59 s", at(10, 0), 1, at(10, 0, 59), false},
      {"1 failure, 1 min", at(10, 0), 1, at(10, 1), true},
      {"2 failures, 1:59", at(10, 0), 2, at(10, 1, 59), false},
      {"2 failures, 2 min", at(10, 0), 2, at(10, 2), true},
      {"4 failures, 8 min", at(10, 0), 4, at(10, 8), true},
      {"5 failures: base pace", at(10, 0), 5, at(10, 8), false},
      {"clock set back", at(10, 0), 0, at(9, 59), true},
  };
  for (const auto& c : cases) {
    LiveCalendar r;
    r.source = std::make_shared<FakeSource>(CalendarProvider::Google);
    r.last_attempt_ms = c.last;
    r.failures = c.failures;
    EXPECT_EQ(due(r, c.now), c.due) << c.what;
  }
  // Without a source there is nothing to read, so the row is not due even though it was never
  // attempted.
  LiveCalendar no_source;
  EXPECT_FALSE(due(no_source, at(10, 0)));
}

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() {
    rec_.settings.calendar_accounts = {account(CalendarProvider::Google), account(CalendarProvider::Apple)};
    app_ = {std::make_shared<CalendarState>(CalendarParts{full_registry(), keys_, {}, {}, nullptr, {}}), rec_.host()};
  }
  // Installs a fresh row with no attempt and no failures, so the next pass reads it at once. The
  // source is shared with the row, which lets a test change its answers between passes and see
  // what it was asked.
  std::shared_ptr<FakeSource> connect(CalendarProvider p, CalendarRowState s = CalendarRowState::Connected) {
    auto source = std::make_shared<FakeSource>(p);
    LiveCalendar r;
    r.source = source;
    r.state = s;
    app_.state->set_live(p, r);
    return source;
  }
  // ASSERT_TRUE returns from this helper only; the calling test carries on after a failed pass.
  void pass(uint64_t now) { ASSERT_TRUE(rt_.block_on(sync_pass(app_, now))); }
  // Returns a copy made under the rows lock, so the values a test compares don't move with later
  // passes.
  LiveCalendar row(CalendarProvider p) {
    std::lock_guard lock(app_.state->rows_mu);
    return app_.state->rows.at(p);
  }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-sync-test", 2}};
  std::shared_ptr<config::MemoryKeyStore> keys_ = std::make_shared<config::MemoryKeyStore>();
  Recorder rec_;
  CalendarApp app_;
};

TEST_F(SyncTest, ASuccessCachesTheWindowAndAFailureMapsToItsRowState) {
  auto google = connect(CalendarProvider::Google);
  google->event_list = {meeting_at("a", at(10, 30))};
  pass(at(10, 0));
  auto r = row(CalendarProvider::Google);
  EXPECT_EQ(r.last_ok_ms, at(10, 0));
  EXPECT_EQ(r.events.size(), 1u);
  EXPECT_EQ(google->asked_to - google->asked_from, kEventsWindowMs);
  EXPECT_EQ(google->asked_ids, std::vector<std::string>{"cal"});
  EXPECT_EQ(rec_.count("calendar-facts-changed"), 1u);

  // The same error can mean different states: missing access is Denied for Apple but MissingAccess
  // for Google. A removed calendar whose id is not in the selection is treated as a plain failure,
  // Offline, with nothing unticked.
  struct Case {
    CalendarProvider provider;
    SourceError error;
    CalendarRowState state;
  } cases[] = {
      {CalendarProvider::Google, SourceError::auth(), CalendarRowState::Reconnect},
      {CalendarProvider::Google, SourceError::needs_admin(), CalendarRowState::NeedsAdmin},
      {CalendarProvider::Google, SourceError::missing_access(), CalendarRowState::MissingAccess},
      {CalendarProvider::Apple, SourceError::missing_access(), CalendarRowState::Denied},
      {CalendarProvider::Google, SourceError::malformed(), CalendarRowState::Offline},
      {CalendarProvider::Google, SourceError::calendar_removed("elsewhere"), CalendarRowState::Offline},
  };
  for (const auto& c : cases) {
    // Connecting again replaces the row, which is why each case can run at 11:00 and still count
    // exactly one failure.
    auto source = connect(c.provider);
    source->events_error = c.error;
    pass(at(11, 0));
    EXPECT_EQ(row(c.provider).state, c.state) << word(c.state);
    EXPECT_EQ(row(c.provider).failures, 1u);
  }
}

TEST_F(SyncTest, ASecondIdenticalFailureRecordsNothingAndSigningInStays) {
  auto google = connect(CalendarProvider::Google);
  google->events_error = SourceError::needs_admin();
  pass(at(10, 0));
  EXPECT_EQ(rec_.take_signals(),
            (std::vector{bytes(pipeline_runner::CalendarSignal::connection(
                CalendarProvider::Google, pipeline_runner::CalendarConnectionResult::NeedsAdmin))}));
  // One failure waits a minute, so 10:05 does read again. The failure count grows, but the state
  // is unchanged and no second signal is recorded.
  pass(at(10, 5));
  EXPECT_TRUE(rec_.take_signals().empty());
  EXPECT_EQ(row(CalendarProvider::Google).failures, 2u);

  // A failed read must not overwrite a sign-in in progress: the failure is counted while the state
  // stays SigningIn.
  auto desktop = connect(CalendarProvider::Apple, CalendarRowState::SigningIn);
  desktop->calendars_error = SourceError::offline();
  pass(at(10, 30));
  EXPECT_EQ(row(CalendarProvider::Apple).state, CalendarRowState::SigningIn);
  EXPECT_EQ(row(CalendarProvider::Apple).failures, 1u);
}

TEST_F(SyncTest, ARemovedSelectedCalendarIsUntickedAndReadAgainAtOnce) {
  auto google = connect(CalendarProvider::Google);
  google->event_list = {meeting_at("a", at(10, 30))};
  pass(at(10, 0));
  google->events_error = SourceError::calendar_removed("cal");
  // 10:14 is the first due minute after the 10:00 read. Clearing the last attempt makes the row
  // due straight away, as if never read.
  pass(at(10, 14));
  EXPECT_TRUE(rec_.settings.calendar_accounts[0].calendars.empty());
  auto r = row(CalendarProvider::Google);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.last_attempt_ms, std::nullopt);
  EXPECT_EQ(r.state, CalendarRowState::Connected);
}

TEST_F(SyncTest, AResultForAnAccountThatChangedIsDiscardedAndPromptsOffReadNothing) {
  auto google = connect(CalendarProvider::Google);
  google->event_list = {meeting_at("a", at(10, 30))};
  rec_.settings.calendar_prompts = false;
  // With prompts off the pass leaves the row unread and still due, so the later pass at the same
  // 10:00 can read it.
  pass(at(10, 0));
  EXPECT_EQ(google->calendar_reads, 0);
  rec_.settings.calendar_prompts = true;
  // Changes the account while the read is under way. The hook takes the settings lock itself,
  // which relies on the pass holding no lock across a source call.
  google->during_read = [this] {
    std::lock_guard lock(rec_.mu);
    rec_.settings.calendar_accounts[0].account = "someone@else";
  };
  pass(at(10, 0));
  EXPECT_EQ(google->calendar_reads, 1);
  EXPECT_EQ(row(CalendarProvider::Google).last_ok_ms, std::nullopt);
}

TEST_F(SyncTest, ARotatedTokenIsStoredAndAFailedStoreAsksToSignInAgain) {
  auto google = connect(CalendarProvider::Google);
  google->rotated = "rotated-1";
  pass(at(10, 0));
  EXPECT_EQ(keys_->get(config::KeyProvider::CalendarGoogle).value(), "rotated-1");
  keys_->fail_with("no key ring");
  google->rotated = "rotated-2";
  // Without this the row read at 10:00 would not be due until 10:14, and the failing key store
  // would go unused.
  app_.state->sync_soon(std::nullopt);
  pass(at(10, 1));
  EXPECT_EQ(row(CalendarProvider::Google).state, CalendarRowState::Reconnect);
}

TEST(RefreshNowTest, AtMostOnceAMinuteAndAtOnceAfterTheClockWentBack) {
  CalendarState state({full_registry(), nullptr, {}, {}, nullptr, {}});
  EXPECT_TRUE(refresh_now(state, 100'000));
  // 59 seconds after the accepted call is refused, and a refusal doesn't restart the minute:
  // 160'000 is accepted because it counts from 100'000.
  EXPECT_FALSE(refresh_now(state, 159'000));
  EXPECT_TRUE(refresh_now(state, 160'000));
  EXPECT_TRUE(refresh_now(state, 50'000));
}

class ListTest : public SyncTest {
 protected:
  std::optional<MeetingList> list(uint64_t now, int64_t offset, bool around = false) {
    return listing(app_, now, offset, around);
  }
};

TEST_F(ListTest, TodayEndsAtTheLocalMidnight) {
  auto google = connect(CalendarProvider::Google);
  // Offset 120 at 21:30 UTC is 23:30 local: the day ends 30 minutes later.
  google->event_list = {meeting_at("in", at(21, 59)), meeting_at("out", at(22, 0))};
  pass(at(21, 0));
  auto l = list(at(21, 30), 120);
  ASSERT_TRUE(l);
  // Local midnight is 22:00 UTC here and the end is exclusive, so a meeting starting exactly then
  // belongs to tomorrow.
  ASSERT_EQ(l->meetings.size(), 1u);
  EXPECT_EQ(l->meetings[0].choice_id, "google/" + std::to_string(at(21, 59)) + "/in");
  EXPECT_EQ(l->meetings[0].start, "23:59");
  EXPECT_EQ(l->meetings[0].meta, "In 29 min · 1 person");
  // Offset -300 at 02:00 UTC (21:00 the day before): ends at 05:00 UTC.
  google->event_list = {meeting_at("early", at(4, 59)), meeting_at("late", at(5, 0))};
  app_.state->sync_soon(std::nullopt);
  pass(at(2, 0));
  l = list(at(2, 0), -300);
  ASSERT_EQ(l->meetings.size(), 1u);
  EXPECT_EQ(l->meetings[0].title, "Standup");
  // This is the 02:00 UTC pass moved back 300 minutes, not the earlier pass at 21:00 UTC.
  EXPECT_EQ(l->status, "Checked at 21:00");
}

TEST_F(ListTest, AnEventCachedTwiceIsListedOnceAndTheStatusTellsTrouble) {
  auto google = connect(CalendarProvider::Google);
  auto twice = meeting_at("x", at(10, 5));
  // The copy differs only in its calendar. A choice id is built from provider, start and event id,
  // so both copies share one and three cached events give two meetings.
  auto shared = twice;
  shared.calendar_id = "cal2";
  rec_.settings.calendar_accounts[0].calendars = {"cal", "cal2"};
  google->event_list = {twice, shared, meeting_at("solo", at(10, 1))};
  pass(at(10, 0));
  auto l = list(at(10, 0), 0, true);
  ASSERT_EQ(l->meetings.size(), 2u);
  // "solo" was supplied last but starts first, so the list is ordered by start time.
  EXPECT_EQ(l->meetings[0].choice_id.substr(l->meetings[0].choice_id.rfind('/')), "/solo");
  EXPECT_EQ(l->empty, std::nullopt);
  app_.state->set_state(CalendarProvider::Google, CalendarRowState::Offline);
  EXPECT_EQ(list(at(10, 0), 0, true)->status, "Can't reach Google. Trying again soon.");
  EXPECT_EQ(meeting_list_json(std::nullopt), "null");
}

TEST_F(ListTest, CheckingBeforeTheFirstSyncEmptyAfterItAndNullWithPromptsOff) {
  connect(CalendarProvider::Google);
  auto l = list(at(10, 0), 0);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->status, "Checking calendar…");
  // Before a first successful read the list can't claim there are no meetings, so the empty text
  // is withheld.
  EXPECT_EQ(l->empty, std::nullopt);
  pass(at(10, 0));
  EXPECT_EQ(list(at(10, 0), 0)->empty, "No meetings today.");
  EXPECT_EQ(list(at(10, 0), 0, true)->empty, "No meetings around now.");
  EXPECT_EQ(meeting_list_json(list(at(10, 0), 0, true)),
            R"({"meetings":[],"status":"Checked at 10:00","empty":"No meetings around now."})");
  rec_.settings.calendar_prompts = false;
  EXPECT_FALSE(list(at(10, 0), 0));
}

// Seconds are cut off, not rounded, and the result wraps both ways across midnight. Time 0 with
// offset -1 goes below zero and must still give 23:59.
TEST(LocalClockTest, OffsetsAroundMidnight) {
  const uint64_t t = at(23, 59, 30);
  EXPECT_EQ(local_clock(t, -60), "22:59");
  EXPECT_EQ(local_clock(t, 60), "00:59");
  EXPECT_EQ(local_clock(0, -1), "23:59");
}

}  // namespace
}  // namespace dravo::app::calendar
