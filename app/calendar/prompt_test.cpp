/*
 * Drives the meeting prompt from offer to expiry, answer, click or withdrawal without a real clock
 * or calendar. Tests put events straight into a fresh CalendarState, call evaluate, choose,
 * answer, clicked or withdraw_for with times counted from kStart, then check the stored prompt,
 * the strip built from it and what the Recorder caught. Reading the signals also empties them, so
 * a test drains them before a step to see just what that step records.
 */
#include "app/calendar/prompt.h"

#include <gtest/gtest.h>

#include "app/calendar/test_support.h"
#include "core/base/runtime.h"

namespace dravo::app::calendar {
namespace {

using namespace testing;
using pipeline_runner::CalendarPickResult;
using pipeline_runner::CalendarPickSurface;
using pipeline_runner::CalendarPromptResult;
using pipeline_runner::CalendarSignal;

constexpr uint64_t kStart = 1'741'082'400'000;  // 2025-03-04 10:00 UTC

class PromptTest : public ::testing::Test {
 protected:
  PromptTest() {
    rec_.settings.calendar_accounts = {account(CalendarProvider::Google), account(CalendarProvider::Microsoft)};
    app_ = {std::make_shared<CalendarState>(CalendarParts{full_registry(), nullptr, {}, {}, nullptr, {}}), rec_.host()};
  }
  // Caches `events` for the provider as synced at `synced`.
  void cache(CalendarProvider p, std::vector<CalendarEvent> events, uint64_t synced) {
    LiveCalendar r;
    r.state = CalendarRowState::Connected;
    r.events = std::move(events);
    // The age of this sync decides whether an offer is made: 9 min 15 s is fresh enough in the
    // first test, 39 min 15 s is too old in the second.
    r.last_ok_ms = synced;
    app_.state->set_live(p, r);
  }
  std::optional<Prompt> prompt() {
    // Copies the prompt out under its lock, so a test must not hold prompt_mu when it calls this.
    std::lock_guard lock(app_.state->prompt_mu);
    return app_.state->prompt;
  }
  template <typename T>
  T run(rt::Task<T> t) {
    return rt_.block_on(std::move(t)).value();
  }
  // A separate overload because ASSERT_TRUE returns from the function it stands in and so needs
  // one that returns void. A failure leaves this helper, not the calling test.
  void run(rt::Task<void> t) { ASSERT_TRUE(rt_.block_on(std::move(t))); }

  rt::Runtime rt_{rt::RuntimeOptions{"calendar-prompt-test", 2}};
  Recorder rec_;
  // Gets its host from rec_, so it is declared after it and destroyed before it.
  CalendarApp app_;
};

// Walks one meeting through its window: offered 45 s before the start, reworded as time passes,
// and gone once the expiry at 5 min after the start is behind.
TEST_F(PromptTest, AMeetingAboutToStartIsOfferedOnceAndWithdrawnWhenItsWindowCloses) {
  cache(CalendarProvider::Google, {meeting_at("a", kStart)}, kStart - 600'000);
  evaluate(app_, kStart - 45'000);
  auto p = prompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->prompt_id.size(), 26u);
  EXPECT_EQ(p->expires_at_ms, kStart + 300'000);
  ASSERT_EQ(rec_.notices->posted.size(), 1u);
  EXPECT_EQ(rec_.notices->posted[0], "Standup | Starts now · 1 person");
  // The Recorder is told at once and shows the strip before anyone finds the notice.
  EXPECT_EQ(rec_.count("calendar-facts-changed"), 1u);
  ASSERT_TRUE(shown_strip(app_, kStart - 45'000));
  EXPECT_EQ(shown_strip(app_, kStart - 45'000)->body, "Starts now · 1 person");

  evaluate(app_, kStart - 25'000);  // same words: nothing to tell
  EXPECT_EQ(rec_.count("calendar-facts-changed"), 1u);
  // 240,000 ms after the start is 4 min, which changes the body and so announces the facts a
  // second time, while the notice count stays at one.
  evaluate(app_, kStart + 240'000);  // still asks; remembered, so not posted again
  EXPECT_EQ(rec_.notices->posted.size(), 1u);
  EXPECT_EQ(rec_.count("calendar-facts-changed"), 2u) << "the strip's time words moved on";
  EXPECT_EQ(shown_strip(app_, kStart + 240'000)->body, "Started 4 min ago · 1 person");

  // One minute past expires_at_ms: the prompt goes, its notice is withdrawn, and Expired is the
  // one signal of the whole run, so the offer itself records none.
  evaluate(app_, kStart + 360'000);
  EXPECT_FALSE(prompt());
  EXPECT_EQ(rec_.notices->withdrawals, 1);
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::prompt(CalendarPromptResult::Expired))});
}

// Checks three separate reasons for silence. Each step caches the row anew, so that only the
// reason under test stands in the way.
TEST_F(PromptTest, NoOfferFromAStaleSyncWhileRecordingOrForASoloEvent) {
  cache(CalendarProvider::Google, {meeting_at("a", kStart)}, kStart - 2'400'000);
  evaluate(app_, kStart - 45'000);
  EXPECT_FALSE(prompt());
  // meeting_at gives the event one attendee; clearing the list leaves a meeting with nobody else
  // in it.
  auto solo = meeting_at("solo", kStart);
  solo.attendees.clear();
  cache(CalendarProvider::Google, {solo}, kStart - 60'000);
  evaluate(app_, kStart - 45'000);
  EXPECT_FALSE(prompt());
  cache(CalendarProvider::Google, {meeting_at("a", kStart)}, kStart - 60'000);
  rec_.recording = true;
  evaluate(app_, kStart - 45'000);
  EXPECT_FALSE(prompt());
}

TEST_F(PromptTest, AClickOpensTheStripAndAStaleClickOnlyOpensTheRecorder) {
  cache(CalendarProvider::Google, {meeting_at("a", kStart, 1'800'000)}, kStart - 60'000);
  // The click callback takes no time, so the Recorder's own clock is set to the moment passed to
  // evaluate.
  rec_.now = kStart - 30'000;
  evaluate(app_, rec_.now);
  rec_.notices->clicks.at(0)();
  EXPECT_TRUE(prompt()->opened);
  auto s = shown_strip(app_, rec_.now);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->choice_id, "google/" + std::to_string(kStart) + "/a");
  EXPECT_EQ(s->names, std::vector<std::string>{"Ana"});
  // Scheduling closes a minute before the start. At 30 s before, that moment has passed, so the
  // strip has no such time and its JSON carries null.
  EXPECT_EQ(s->schedule_until_ms, std::nullopt);
  EXPECT_EQ(rec_.recorder_opened, 1);
  EXPECT_EQ(rec_.count("calendar-facts-changed"), 2u);
  EXPECT_NE(strip_json(s).find(R"("recurring":false,"scheduleUntilMs":null})"), std::string::npos);
  rec_.take_signals();
  // An id that matches no prompt still opens the Recorder, but is recorded as Stale.
  clicked(app_, "01J00000000000000000000000");
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::prompt(CalendarPromptResult::Stale))});
  EXPECT_EQ(rec_.recorder_opened, 2);
}

// An answer counts only with the current prompt's id: a wrong one leaves the prompt up, even for
// Start. Muting then stores the series id, clears the prompt and starts nothing.
TEST_F(PromptTest, AnswersWrongIdStaysAndStartAndMute) {
  auto series = meeting_at("a", kStart);
  series.series_id = "weekly";
  cache(CalendarProvider::Google, {series}, kStart - 60'000);
  evaluate(app_, kStart - 30'000);
  rec_.take_signals();
  run(answer(app_, "not-the-id", PromptAnswer::Start, kStart - 20'000));
  EXPECT_TRUE(prompt());
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::prompt(CalendarPromptResult::Stale))});

  run(answer(app_, prompt()->prompt_id, PromptAnswer::MuteSeries, kStart - 20'000));
  EXPECT_FALSE(prompt());
  ASSERT_EQ(rec_.settings.calendar_muted_series.size(), 1u);
  EXPECT_EQ(rec_.settings.calendar_muted_series[0].series_id, "weekly");
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::prompt(CalendarPromptResult::MuteSeries))});
  EXPECT_TRUE(rec_.started.empty());
}

TEST_F(PromptTest, AChosenMeetingStartsWithItsInviteAndADisconnectWithdrawsOnlyItsProvider) {
  cache(CalendarProvider::Google, {meeting_at("g", kStart + 600'000)}, kStart - 60'000);
  cache(CalendarProvider::Microsoft, {meeting_at("m", kStart, 1'800'000, CalendarProvider::Microsoft)},
        kStart - 60'000);
  auto s = run(choose(app_, "google/" + std::to_string(kStart + 600'000) + "/g", kStart));
  ASSERT_TRUE(s);
  // The start is 600,000 ms away and scheduling closes 60,000 ms before it, hence 540,000.
  EXPECT_EQ(s->schedule_until_ms, kStart + 540'000);
  EXPECT_EQ(s->body, "In 10 min · 1 person");
  EXPECT_EQ(rec_.take_signals(),
            std::vector{bytes(CalendarSignal::pick(CalendarPickSurface::TodayList, CalendarPickResult::Chosen))});
  withdraw_for(app_, CalendarProvider::Microsoft);
  EXPECT_TRUE(prompt());
  // The prompt came from a pick, so its start is recorded as a pick signal rather than a prompt
  // one.
  run(answer(app_, s->prompt_id, PromptAnswer::Start, kStart + 1'000));
  ASSERT_EQ(rec_.started.size(), 1u);
  EXPECT_EQ(rec_.started[0].event_id, "g");
  EXPECT_EQ(rec_.take_signals(),
            std::vector{bytes(CalendarSignal::pick(CalendarPickSurface::TodayList, CalendarPickResult::Started))});

  EXPECT_FALSE(run(choose(app_, "google/1/nothing", kStart)));
  // The same check the other way round: now Microsoft owns the prompt, and a Google disconnect
  // must leave it alone.
  run(choose(app_, "microsoft/" + std::to_string(kStart) + "/m", kStart));
  withdraw_for(app_, CalendarProvider::Google);
  EXPECT_TRUE(prompt());
  withdraw_for(app_, CalendarProvider::Microsoft);
  EXPECT_FALSE(prompt());
}

TEST_F(PromptTest, APickedStartedMeetingBlocksNewOffers) {
  cache(CalendarProvider::Google, {meeting_at("picked", kStart), meeting_at("other", kStart + 60'000)},
        kStart - 60'000);
  auto s = run(choose(app_, "google/" + std::to_string(kStart) + "/picked", kStart + 10'000));
  ASSERT_TRUE(s);
  // The other meeting is 30 s away, near enough for an offer of its own, yet the picked prompt
  // keeps its id and no notice is posted.
  evaluate(app_, kStart + 30'000);
  EXPECT_EQ(prompt()->prompt_id, s->prompt_id);
  EXPECT_TRUE(rec_.notices->posted.empty());
}

}  // namespace
}  // namespace dravo::app::calendar
