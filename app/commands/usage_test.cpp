// The usage fold over local days, and the `usage_summary` command's gathering.
#include "app/commands/usage.h"

#include <gtest/gtest.h>

#include "app/base/golden_test_support.h"
#include "app/commands/router_test_support.h"
#include "app/hotkey/hotkey_state.h"
#include "app/meeting/state.h"
#include "core/base/time.h"
#include "core/meeting/store/meeting_store.h"

namespace dravo::commands {
namespace {

using pipeline_runner::DeliveredRow;
using testing::err_text;
using testing::RouterRig;
using usage::summarise;

// Builds delivered rows and meeting records at chosen instants, folds them with `summarise`
// against a fixed "now", and checks the fields of the summary. In the fold tests the time, offset
// and window length are all arguments, so the results don't depend on the day they run. The
// command tests instead register managed states in a `RouterRig` and call `usage_summary` by name;
// which states are registered decides whether history and meetings are read. Data for those calls
// is stamped with the real clock, because the call carries no time of its own.
constexpr uint64_t kDay = 86'400'000;
constexpr uint64_t kHour = 3'600'000;
constexpr uint64_t kToday = 20'000;  // a local day number at offset 0
// Noon of `kToday`. At offset 0 this is also the stamp of today's slot, so tests compare
// `day_unix_ms` with `kNow` directly.
constexpr uint64_t kNow = kToday * kDay + 12 * kHour;

// `DeliveredRow` is filled by position, with the two timings first, then the instant, then the
// words. A timing left out stays empty, which is not the same as a measured 0.
DeliveredRow row_at(uint64_t t, uint32_t words = 1, std::optional<uint64_t> e2e = {},
                    std::optional<uint64_t> cleanup = {}) {
  return DeliveredRow{e2e, cleanup, t, words};
}
// 10:00 UTC on `day`. For `kToday` that is two hours before `kNow`, so the row is in the past.
DeliveredRow row_on(uint64_t day, uint32_t words = 1) { return row_at(day * kDay + 10 * kHour, words); }

// With `complete` false the record keeps its start and duration but is interrupted, which is
// enough for the fold to leave it out.
meeting::MeetingRecord meeting_at(uint64_t start, uint64_t duration, bool complete = true) {
  meeting::MeetingRecord m;
  m.started_at_unix_ms = start;
  m.duration_ms = duration;
  m.state =
      complete ? meeting::MeetingState::complete() : meeting::MeetingState::interrupted(meeting::InterruptReason{});
  return m;
}

// The samples are deliberately unsorted: {100, 5000, 200} must give 200, not the 5000 in the
// middle. An even count averages the two middle values and rounds down, so 800 and 1001 give 1801
// / 2 = 900. No samples give no median. 2^40 must clamp to the 32-bit maximum; plain truncation
// would turn it into 0.
TEST(UsageFold, MediansTakeTheMiddleOrTheRoundedDownMeanOfTheTwoMiddles) {
  const struct {
    std::vector<uint64_t> e2e;
    std::optional<uint32_t> median;
  } cases[] = {
      {{800, 1001}, 900},
      {{100, 5000, 200}, 200},
      {{100, 300, 200, 400}, 250},
      {{}, std::nullopt},
      {{uint64_t{1} << 40}, 4294967295u},  // written as at most 32 bits
  };
  for (const auto& c : cases) {
    std::vector<DeliveredRow> rows;
    // One hour before now is inside the seven-day window, and with no clean-up time the sample is
    // the e2e value itself.
    for (uint64_t e : c.e2e) rows.push_back(row_at(kNow - kHour, 1, e));
    EXPECT_EQ(summarise(rows, {}, {}, kNow, 0, 7).speech_to_text_ms, c.median) << c.e2e.size();
  }
}

// The subtraction is done with a floor of zero: 1000 - 300 gives 700, while 500 - 900 gives 0
// instead of wrapping round to a huge unsigned number. A row without clean-up gives its whole e2e
// time as speech and adds nothing to the clean-up median.
TEST(UsageFold, CleanUpTimeIsTakenOutOfSpeechToText) {
  const struct {
    uint64_t e2e;
    std::optional<uint64_t> cleanup;
    uint32_t speech;
    std::optional<uint32_t> cleanup_median;
  } cases[] = {
      {1000, 300, 700, 300},
      {3000, 1200, 1800, 1200},
      {500, 900, 0, 900},  // a clean-up longer than the whole dictation
      {1000, std::nullopt, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    // With a single row, each median is that row's own value, so the subtraction is seen directly.
    auto s = summarise({row_at(kNow - kHour, 1, c.e2e, c.cleanup)}, {}, {}, kNow, 0, 7);
    EXPECT_EQ(s.speech_to_text_ms, c.speech) << c.e2e;
    EXPECT_EQ(s.cleanup_ms, c.cleanup_median) << c.e2e;
  }
  // Rows outside the window give no samples.
  auto old = summarise({row_at(kNow - 30 * kDay, 1, 1000, 300)}, {}, {}, kNow, 0, 7);
  // Without samples the median is absent. It must not be 0, which is a real result when clean-up
  // outlasts the dictation.
  EXPECT_EQ(old.speech_to_text_ms, std::nullopt);
  EXPECT_EQ(old.cleanup_ms, std::nullopt);
}

// Days 1-3 and 5-7 are both runs of three, and the one ending on day 7 wins. A longer run still
// beats a shorter one, as 4-6 beats 1-2, and one lone day is a run of one.
TEST(UsageFold, LongestRunPrefersTheLaterOfEqualRuns) {
  const struct {
    std::vector<uint64_t> days;
    uint32_t run;
    uint64_t last;
  } cases[] = {
      {{1, 2, 3, 5, 6, 7}, 3, 7},
      {{1, 2, 4, 5, 6}, 3, 6},
      {{1, 2, 4, 5}, 2, 5},
      {{9}, 1, 9},
  };
  for (const auto& c : cases) {
    std::vector<DeliveredRow> rows;
    // Shifts the small day numbers to just before today: 1 becomes day 19,991 and 9 becomes
    // 19,999.
    for (uint64_t d : c.days) rows.push_back(row_on(kToday - 10 + d));
    auto s = summarise(rows, {}, {}, kNow, 0, 7);
    ASSERT_TRUE(s.longest_run) << c.days.size();
    EXPECT_EQ(s.longest_run->days, c.run);
    EXPECT_EQ(s.longest_run->last_day_unix_ms, (kToday - 10 + c.last) * kDay + 12 * kHour);
  }
}

// Each slot is stamped with the UTC instant of its local noon: 17:00 UTC at offset -300 and 10:00
// UTC at offset 120. The day and the hour must both come from the shifted time, or a row near
// midnight would get the hour of one day and the slot of another.
TEST(UsageFold, LocalDaysFollowTheOffset) {
  const struct {
    int16_t offset;
    uint64_t at;    // Unix ms
    int64_t day;    // local day expected
    uint32_t hour;  // local hour expected
  } cases[] = {
      {-300, kToday * kDay + 3 * kHour, int64_t(kToday) - 1, 22},             // 03:00 UTC: 22:00 the day before
      {120, kToday * kDay + 23 * kHour + kHour / 2, int64_t(kToday) + 1, 1},  // 23:30 UTC: 01:30 next day
      {0, kToday * kDay + 23 * kHour + 59 * 60'000, int64_t(kToday), 23},
      {0, (kToday + 1) * kDay + 60'000, int64_t(kToday) + 1, 0},
  };
  for (const auto& c : cases) {
    // `local_day` takes the offset in milliseconds, whereas `summarise` takes minutes. Widening
    // before the multiplication keeps the product signed and 64 bits wide.
    const int64_t offset = int64_t{c.offset} * 60'000;
    EXPECT_EQ(usage::local_day(c.at, offset), c.day) << c.offset;
    // The row's own instant also serves as now, with a window of one day, so the only slot is the
    // row's local day.
    auto s = summarise({row_at(c.at)}, {}, {}, c.at, c.offset, 1);
    ASSERT_TRUE(s.busiest_hour);
    EXPECT_EQ(s.busiest_hour->hour, c.hour) << c.offset;
    // The slot is the local day's noon.
    EXPECT_EQ(s.week.front().day_unix_ms, uint64_t(c.day * int64_t(kDay) - offset + int64_t(kDay / 2)));
  }
  // A saturating instant and a day before the epoch.
  EXPECT_EQ(usage::local_day(UINT64_MAX, 60'000), INT64_MAX / int64_t(kDay));
  // Noon of day -1 is -43,200,000 ms, which an unsigned result cannot hold, so it clamps to 0.
  EXPECT_EQ(usage::local_noon(-1, 0), 0u);
}

// Days are split by the calendar and not by elapsed time: 23:59 and 00:01 land in different slots.
// `week` runs from oldest to newest, so index 6 is today and index 5 is yesterday.
TEST(UsageFold, TwoMinutesApartAcrossMidnightAreTwoSlots) {
  const uint64_t midnight = kToday * kDay;
  auto s = summarise({row_at(midnight - 60'000, 3), row_at(midnight + 60'000, 5)}, {}, {}, kNow, 0, 7);
  ASSERT_EQ(s.week.size(), 7u);
  EXPECT_EQ(s.week[5].dictations, 1u);
  EXPECT_EQ(s.week[5].words, 3u);
  EXPECT_EQ(s.week[6].dictations, 1u);
  EXPECT_EQ(s.week[6].words, 5u);
  EXPECT_EQ(s.week[6].day_unix_ms, kToday * kDay + 12 * kHour);
  // `climb` holds each day's own words, so the second entry is 5 and not the running total 8. It
  // has entries for these two days only, while `week` always has its seven slots.
  EXPECT_EQ(s.climb, (std::vector<usage::DayWords>{{(kToday - 1) * kDay + 12 * kHour, 3}, {kNow, 5}}));
}

TEST(UsageFold, ZeroOrOneDayIsOneSlotOfToday) {
  for (uint8_t days : {uint8_t{0}, uint8_t{1}}) {
    auto s = summarise({row_on(kToday), row_on(kToday - 1)}, {}, {}, kNow, 0, days);
    ASSERT_EQ(s.week.size(), 1u);
    EXPECT_EQ(s.week[0].day_unix_ms, kNow);
    // Yesterday's row is outside the one-day window and is left out of the count.
    EXPECT_EQ(s.dictations, 1u);
  }
}

// With today as day 20,000 the window is days 19,994 to 20,000 and the previous one is 19,987 to
// 19,993. The rows on 19,990 and 19,992 make the previous count 2. If the history began after
// 19,987, that count would cover only part of the window, so it is left empty instead.
TEST(UsageFold, PreviousWindowCountsOnlyWhenTheHistoryReachesBackFarEnough) {
  // Window: the 7 days ending today; previous window: the 7 before it.
  const std::vector<DeliveredRow> rows{row_on(kToday - 10), row_on(kToday - 8), row_on(kToday)};
  const struct {
    std::optional<uint64_t> first;
    std::optional<uint32_t> previous;
  } cases[] = {
      {(kToday - 13) * kDay, 2u},  // on the first day of the previous window
      {(kToday - 20) * kDay, 2u},
      {(kToday - 10) * kDay, std::nullopt},  // began inside it
      {std::nullopt, std::nullopt},
  };
  // The rows are the same in each case. Only the first insertion time changes, so that alone
  // decides whether the count is given.
  for (const auto& c : cases) EXPECT_EQ(summarise(rows, {}, c.first, kNow, 0, 7).previous_dictations, c.previous);
}

// A row can be stamped later than now, for example after the clock is set back. It must not
// inflate the window's figures, yet it is still part of the history as a whole.
TEST(UsageFold, RowsAfterTodayCountOnlyInLifetimeHourAndDays) {
  auto s = summarise({row_on(kToday + 3, 4)}, {}, {}, kNow, 0, 7);
  EXPECT_EQ(s.dictations, 0u);
  EXPECT_EQ(s.lifetime.dictations, 1u);
  EXPECT_EQ(s.lifetime.words, 4u);
  // `climb` is not cut off at today, so the future day has its entry.
  EXPECT_EQ(s.climb.size(), 1u);
  EXPECT_TRUE(s.busiest_hour);
}

// Each tie is set up so that input order cannot settle them all. Both days have 5 words and the
// earlier one wins. Hours 9 and 4 have one dictation each, and 4 wins although it is seen second.
// The two complete meetings are equally long, and the one that started five hours ago wins
// although it is listed second.
TEST(UsageFold, TiesGoToTheEarlierDayHourAndMeetingStart) {
  auto s = summarise({row_at((kToday - 3) * kDay + 9 * kHour, 5), row_at((kToday - 2) * kDay + 4 * kHour, 5)},
                     {meeting_at(kNow - 2 * kHour, 60'000), meeting_at(kNow - 5 * kHour, 60'000),
                      meeting_at(kNow - kHour, 90'000, false)},
                     {}, kNow, 0, 7);
  ASSERT_TRUE(s.biggest_day && s.busiest_hour && s.longest_meeting);
  EXPECT_EQ(s.biggest_day->day_unix_ms, (kToday - 3) * kDay + 12 * kHour);
  EXPECT_EQ(s.busiest_hour->hour, 4u);
  EXPECT_EQ(s.longest_meeting->started_at_unix_ms, kNow - 5 * kHour);
  // The interrupted meeting counts nowhere.
  EXPECT_EQ(s.meetings, 2u);
  EXPECT_EQ(s.lifetime.meetings, 2u);
  // Two meetings of 60,000 ms. The interrupted one, at 90,000 ms, would otherwise also have been
  // the longest.
  EXPECT_EQ(s.meeting_ms, 120'000u);
  EXPECT_EQ(s.week.back().meetings, 2u);
}

// Exactly 24 hours is enough and 23 are not. A first insertion one hour after now must give false;
// an unsigned subtraction without a check would wrap and look like a very long time.
TEST(UsageFold, CountedAFullDayFromTwentyFourHours) {
  const struct {
    uint64_t first;
    bool full;
  } cases[] = {{kNow - 23 * kHour, false}, {kNow - 24 * kHour, true}, {kNow + kHour, false}};
  for (const auto& c : cases) EXPECT_EQ(summarise({}, {}, c.first, kNow, 0, 7).counted_a_full_day, c.full) << c.first;
}

TEST(UsageFold, EmptyHistoryGivesZerosAndNulls) {
  auto s = summarise({}, {}, {}, kNow, 0, 7);
  // Starts from the struct's defaults, so the comparison also covers `counting` and
  // `everything_local`, which the fold leaves as they are.
  usage::UsageSummary expected;
  // Even with nothing to count, the seven slots from `kToday - 6` to `kToday` are there, each
  // stamped at noon with zeros.
  for (uint64_t d = kToday - 6; d <= kToday; ++d) expected.week.push_back({d * kDay + 12 * kHour, 0, 0, 0});
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(usage::summary_json(s).starts_with(
      R"({"dictations":0,"words":0,"meetings":0,"meetingMs":0,"previousDictations":null,"lifetime":{)"));
}

// ---- the command ----

// A history whose every read fails.
class FailingHistory final : public pipeline_runner::TraceStore {
 public:
  using Error = pipeline_runner::TraceStoreError;
  // The command's error puts its own sentence first, then the store error's prefix, then this
  // text.
  static Error failure() { return Error::operation("disk I/O error"); }
  Status<Error> insert(pipeline_runner::HistoryEntry) override { return Err(failure()); }
  pipeline_runner::StoreResult<std::vector<pipeline_runner::HistoryEntry>> recent(size_t) override {
    return Err(failure());
  }
  pipeline_runner::StoreResult<std::optional<pipeline_runner::HistoryEntry>> by_id(std::string_view) override {
    return Err(failure());
  }
  pipeline_runner::StoreResult<size_t> prune_at(uint32_t, uint64_t) override { return Err(failure()); }
  pipeline_runner::StoreResult<size_t> bound_last_n_texts() override { return Err(failure()); }
  pipeline_runner::StoreResult<std::vector<DeliveredRow>> delivered_rows() override { return Err(failure()); }
  pipeline_runner::StoreResult<std::optional<uint64_t>> first_inserted_at_unix_ms() override { return Err(failure()); }
};

// The meeting state over `data`, its meetings folder `data/meetings`.
std::shared_ptr<app::meeting::MeetingState> meeting_state(const std::filesystem::path& data) {
  app::meeting::MeetingStateEnv env;
  // The path is captured by value, because the closure moves into the state and outlives the
  // `data` reference.
  env.data_folder = [data]() -> Result<std::filesystem::path, std::string> { return data; };
  return std::make_shared<app::meeting::MeetingState>(std::move(env));
}

// The command reaches the history through this state, so registering it is what gives the command
// a store to read.
std::shared_ptr<app::hotkey::HotkeyState> push_to_talk(std::shared_ptr<pipeline_runner::TraceStore> history) {
  auto state = std::make_shared<app::hotkey::HotkeyState>();
  state->history = std::move(history);
  return state;
}

TEST(UsageSummaryCommand, CountsAKeptHistoryAndTheCompleteMeetings) {
  RouterRig rig;
  auto history = std::make_shared<pipeline_runner::InMemoryTraceStore>();
  pipeline_runner::HistoryEntry entry;
  entry.trace.trace_id = "t1";
  entry.trace.outcome = pipeline_runner::DictationOutcome::Pasted;
  entry.trace.words_dictated = 4;
  // The real clock puts the entry in today's slot, whatever day the test runs.
  entry.inserted_at_unix_ms = unix_ms_now();
  ASSERT_TRUE(history->insert(entry));
  rig.states->manage(push_to_talk(history));

  auto meetings = meeting_state(rig.root());
  // The row goes in through the same `MeetingState` that is registered below, so the command reads
  // it back from that state's store.
  auto store = meetings->meeting_store();
  ASSERT_TRUE(store) << store.error();
  auto row = meeting_at(unix_ms_now(), 60'000);
  row.id = "01J0000000000000000000000A";
  ASSERT_TRUE((*store)->insert_meeting(row));
  rig.states->manage(meetings);

  auto a = rig.call("usage_summary", R"({"days":7,"utcOffsetMinutes":0})");
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("dictations"), json::Value(uint64_t{1}));
  EXPECT_EQ(*v->find("words"), json::Value(uint64_t{4}));
  EXPECT_EQ(*v->find("meetings"), json::Value(uint64_t{1}));
  EXPECT_EQ(*v->find("counting"), json::Value(true));
  // The default settings clean up locally with assistant access off.
  EXPECT_EQ(*v->find("everythingLocal"), json::Value(true));
  std::vector<std::string> keys;
  for (const auto& m : *v->as_object()) keys.push_back(m.key);
  // Comparing the whole list checks the order of the keys as well as their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"dictations", "words", "meetings", "meetingMs", "previousDictations",
                                            "lifetime", "week", "climb", "speechToTextMs", "cleanupMs",
                                            "everythingLocal", "biggestDay", "longestRun", "busiestHour",
                                            "longestMeeting", "countedSinceUnixMs", "countedAFullDay", "counting"}));
}

// Missing state is a normal answer with `counting` false, while a store that is there but fails to
// read is an error. Each block uses a fresh rig so that no registered state carries over.
TEST(UsageSummaryCommand, AnswersWithoutHistoryOrMeetingsAndNamesReadFailures) {
  {
    RouterRig rig;  // no push-to-talk: nothing counted, no error
    auto a = rig.call("usage_summary", R"({"days":7,"utcOffsetMinutes":-300})");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(testing::view_key(a, "counting"), json::Value(false));
  }
  {
    RouterRig rig;  // a history that does not read
    rig.states->manage(push_to_talk(std::make_shared<FailingHistory>()));
    EXPECT_EQ(rig.call("usage_summary", R"({"days":7,"utcOffsetMinutes":0})"),
              err_text("Could not read your history: trace store operation failed: disk I/O error"));
  }
  {
    RouterRig rig;  // a history with a warning is not being kept
    rig.states->manage(push_to_talk(std::make_shared<FailingHistory>()));
    rig.app_state->set_history_store_warning("the history could not be opened");
    auto a = rig.call("usage_summary", R"({"days":7,"utcOffsetMinutes":0})");
    // The registered history fails every read, so a successful reply shows that the warning keeps
    // the command from reading it at all.
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(testing::view_key(a, "counting"), json::Value(false));
  }
  {
    RouterRig rig;  // the store refuses, but only once the folder exists
    auto meetings = meeting_state(rig.root());
    rig.states->manage(meetings);
    // From here on the meeting store refuses to open. The first call still succeeds because there
    // is no meetings folder yet; once the folder exists the store is asked and its refusal becomes
    // the reply.
    meetings->stop_for_wipe();
    EXPECT_TRUE(rig.call("usage_summary", R"({"days":7,"utcOffsetMinutes":0})").ok);
    std::filesystem::create_directories(rig.root() / "meetings");
    EXPECT_EQ(rig.call("usage_summary", R"({"days":7,"utcOffsetMinutes":0})"),
              err_text("Dravo is removing your data."));
  }
}

// The speech samples are 1400 - 400 = 1000 and 900, so the median is 950, and the single clean-up
// sample gives 400. The rows fall on yesterday at 10:00 and today at 11:00, 42 words in all. A
// history that began 30 days ago makes the previous count 0 and not null.
TEST(UsageSummaryCommand, GoldenReply) {
  auto s = summarise({row_at(kNow - 26 * kHour, 12, 1400, 400), row_at(kNow - kHour, 30, 900)},
                     {meeting_at(kNow - 3 * kHour, 1'800'000)}, kNow - 30 * kDay, kNow, 0, 7);
  // The fold leaves this false, so it is set by hand, as the command does from the settings.
  s.everything_local = true;
  testing::write_golden("usage-summary.json", usage::summary_json(s));
}

}  // namespace
}  // namespace dravo::commands
