/*
 * Tests scheduled recordings by calling arm, cancel, revalidate, due and restore directly with
 * times counted from kScheduleStart, so no loop or real clock is involved. The first fixture works
 * in memory with one Google calendar. The second builds a new CalendarState for each run over one
 * file in a temporary directory, which is how a restart is imitated. Both read the result from the
 * slot, the note and what the Recorder caught: tray lines, notices, signals, facts and started
 * meetings. Starts are checked right after due returns, so the Recorder's host must have run the
 * work by then.
 */
#include "app/calendar/schedule.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/calendar/test_support.h"

namespace dravo::app::calendar {
namespace {

using namespace testing;
using pipeline_runner::CalendarScheduleResult;
using pipeline_runner::CalendarSignal;
using std::chrono::milliseconds;

constexpr uint64_t kScheduleStart = 1'741'082'400'000;  // 2025-03-04 10:00 UTC

class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() {
    rec_.settings.calendar_accounts = {account(CalendarProvider::Google)};
    // The last part is the schedule file; left empty, publish writes nothing to disk in these
    // tests.
    app_ = {std::make_shared<CalendarState>(CalendarParts{full_registry(), nullptr, {}, {}, nullptr, {}}), rec_.host()};
    // Thirty minutes long, 10:00 to 10:30. Tests that need another length or other events cache
    // again, which replaces the whole list.
    cache({meeting_at("a", kScheduleStart, 1'800'000)});
  }
  void cache(std::vector<CalendarEvent> events) {
    LiveCalendar r;
    r.state = CalendarRowState::Connected;
    r.events = std::move(events);
    // Fixed at an hour before the start, whatever time a test passes. Arming 10 min before the
    // start thus works from a sync 50 min old: unlike the offer of a prompt, arming is not refused
    // for an old sync.
    r.last_ok_ms = kScheduleStart - 3'600'000;
    app_.state->set_live(CalendarProvider::Google, r);
  }
  // Builds the choice id that arm looks up, by default "google/1741082400000/a".
  std::string id(uint64_t start = kScheduleStart, std::string event = "a") {
    return "google/" + std::to_string(start) + "/" + event;
  }
  std::optional<ScheduleNote> note() {
    // Takes schedule_mu, so a test must not hold it when calling this or armed.
    std::lock_guard lock(app_.state->schedule_mu);
    return app_.state->note;
  }
  bool armed() {
    std::lock_guard lock(app_.state->schedule_mu);
    return app_.state->scheduled.has_value();
  }
  Recorder rec_;
  CalendarApp app_;
};

// Tries both edges of the arming window: exactly 60 s before the start is too late and 61 s is
// enough, while one millisecond over 24 hours is too early. Refused requests record no signal.
TEST_F(ScheduleTest, ArmingNeedsMoreThanAMinuteAndAtMostADay) {
  EXPECT_FALSE(arm(app_, id(), 0, kScheduleStart - 60'000));
  EXPECT_FALSE(arm(app_, id(), 0, kScheduleStart - 86'400'001));
  EXPECT_FALSE(arm(app_, "google/1/missing", 0, kScheduleStart - 600'000));
  EXPECT_TRUE(rec_.take_signals().empty());
  // The offset is in minutes: 60 turns the 10:00 UTC start into 11:00 on the tray and in the
  // facts.
  ASSERT_TRUE(arm(app_, id(), 60, kScheduleStart - 61'000));
  EXPECT_EQ(rec_.tray_lines.back(), "Recording at 11:00 · Standup");
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::schedule(CalendarScheduleResult::Armed))});
  EXPECT_NE(rec_.facts_payloads.back().find(R"("armed":{"choiceId":")" + id() + R"(","clock":"11:00")"),
            std::string::npos);
  // With a recording running, the same meeting is refused at a time that would otherwise be
  // accepted.
  rec_.recording = true;
  EXPECT_FALSE(arm(app_, id(), 0, kScheduleStart - 600'000));
}

// Arming quiets the meeting's own prompt. That quieting has to end when another meeting takes the
// slot, or the first would never be offered again.
TEST_F(ScheduleTest, ASecondMeetingReplacesTheFirstAndReleasesItsQuieting) {
  cache({meeting_at("a", kScheduleStart), meeting_at("b", kScheduleStart + 600'000)});
  ASSERT_TRUE(arm(app_, id(), 0, kScheduleStart - 600'000));
  // The key comes from provider, event id and start, so an event built afresh gives the same key
  // as the cached one.
  const auto key_a = dravo::calendar::prompt_key(meeting_at("a", kScheduleStart));
  EXPECT_TRUE(app_.state->memory.quieted.contains(key_a));
  rec_.take_signals();
  // The lead-up is judged per meeting: b starts at 10:10, so it is 20 min away here. Replaced is
  // recorded before Armed.
  ASSERT_TRUE(arm(app_, id(kScheduleStart + 600'000, "b"), 0, kScheduleStart - 600'000));
  EXPECT_FALSE(app_.state->memory.quieted.contains(key_a));
  EXPECT_EQ(rec_.take_signals(), (std::vector{bytes(CalendarSignal::schedule(CalendarScheduleResult::Replaced)),
                                              bytes(CalendarSignal::schedule(CalendarScheduleResult::Armed))}));
  cancel(app_, kScheduleStart - 500'000);
  EXPECT_FALSE(armed());
  EXPECT_EQ(note()->sentence, "Scheduled recording cancelled.");
  // An empty last line shows that the tray was told to drop the entry, not merely left alone.
  EXPECT_EQ(rec_.tray_lines.back(), std::nullopt);
  rec_.take_signals();
  cancel(app_, kScheduleStart - 400'000);  // nothing armed: nothing recorded
  EXPECT_TRUE(rec_.take_signals().empty());
}

TEST_F(ScheduleTest, TheLoopSleepsUntilTenSecondsBeforeTheStartThenStartsIt) {
  // Nothing is armed yet, so the loop gets its idle sleep of 20 s.
  EXPECT_EQ(due(app_, kScheduleStart - 600'000), milliseconds(20'000));
  ASSERT_TRUE(arm(app_, id(), 0, kScheduleStart - 120'000));
  // The lead begins 10 s before the start, so at 25 s before it 15 s remain. At 60 s before it 50
  // s remain, which is capped to 20 s. Going back in time between calls is fine, as due works from
  // the time it is given.
  EXPECT_EQ(due(app_, kScheduleStart - 25'000), milliseconds(15'000));
  EXPECT_EQ(due(app_, kScheduleStart - 60'000), milliseconds(20'000));
  rec_.take_signals();
  // Exactly at the lead the recording starts. The slot is empty afterwards, so the answer is the
  // idle sleep again.
  EXPECT_EQ(due(app_, kScheduleStart - 10'000), milliseconds(20'000));
  ASSERT_EQ(rec_.started.size(), 1u);
  EXPECT_EQ(rec_.started[0].event_id, "a");
  EXPECT_EQ(rec_.notices->notes.back(), "Recording Standup | Dravo started the recording you scheduled.");
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::schedule(CalendarScheduleResult::Fired))});
}

// Covers a computer that slept through the start. Up to 5 min late the recording still starts,
// provided the meeting is not over; otherwise it is noted as missed.
TEST_F(ScheduleTest, WakingAfterTheStart) {
  // A case with a note expects a miss and checks until; one without a note expects a late start
  // and checks the notice.
  struct Case {
    const char* what;
    uint64_t length;
    uint64_t wake;
    std::optional<std::string> note;
    uint64_t until;
    const char* notice;
  } cases[] = {
      {"10:07, missed until 11:07", 1'800'000, kScheduleStart + 420'000,
       "The Standup recording didn't start: this computer was asleep.", kScheduleStart + 420'000 + 3'600'000, nullptr},
      {"10:07, missed until its end", 7'200'000, kScheduleStart + 420'000,
       "The Standup recording didn't start: this computer was asleep.", kScheduleStart + 7'200'000, nullptr},
      {"10:03, late", 1'800'000, kScheduleStart + 180'000, std::nullopt, 0, "Recording Standup | Started late."},
      // A meeting shorter than the grace that ended while asleep was missed, not cancelled.
      {"short one ended", 120'000, kScheduleStart + 180'000,
       "The Standup recording didn't start: this computer was asleep.", kScheduleStart + 180'000 + 3'600'000, nullptr},
  };
  for (const auto& c : cases) {
    rec_.started.clear();
    rec_.notices->notes.clear();
    {
      std::lock_guard lock(app_.state->schedule_mu);
      // The cases share one state and arming does not clear a note, so an earlier miss would
      // otherwise show up in the late-start case.
      app_.state->note.reset();
    }
    cache({meeting_at("a", kScheduleStart, c.length)});
    ASSERT_TRUE(arm(app_, id(), 0, kScheduleStart - 300'000)) << c.what;
    rec_.take_signals();
    due(app_, c.wake);
    EXPECT_FALSE(armed()) << c.what;
    if (c.note) {
      ASSERT_TRUE(note()) << c.what;
      EXPECT_EQ(note()->sentence, *c.note) << c.what;
      EXPECT_EQ(note()->outcome, ScheduleOutcome::Missed) << c.what;
      EXPECT_EQ(note()->until_ms, c.until) << c.what;
      EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::schedule(CalendarScheduleResult::Missed))})
          << c.what;
      EXPECT_TRUE(rec_.started.empty()) << c.what;
    } else {
      EXPECT_FALSE(note()) << c.what;
      EXPECT_EQ(rec_.notices->notes.back(), c.notice) << c.what;
    }
  }
}

// First a start the host refuses, then a meeting that disappears while armed. Both end with an
// empty slot but leave different notes.
TEST_F(ScheduleTest, ARefusedStartAndAVanishedMeeting) {
  ASSERT_TRUE(arm(app_, id(), 0, kScheduleStart - 300'000));
  // The host's own words end up as the second sentence of the note and of the notice.
  rec_.refuse_start = "A meeting is already being recorded.";
  rec_.take_signals();
  due(app_, kScheduleStart - 5'000);
  ASSERT_TRUE(note());
  EXPECT_EQ(note()->sentence, "The Standup recording didn't start. A meeting is already being recorded.");
  EXPECT_EQ(note()->outcome, ScheduleOutcome::Refused);
  EXPECT_EQ(rec_.notices->notes.back(),
            "Didn't record Standup | The Standup recording didn't start. A meeting is already being recorded.");
  EXPECT_EQ(rec_.take_signals(), std::vector{bytes(CalendarSignal::schedule(CalendarScheduleResult::Refused))});

  // The refused start had already emptied the slot, so the same meeting can be armed again.
  ASSERT_TRUE(arm(app_, id(), 0, kScheduleStart - 300'000));
  cache({});
  auto asking = prompt_context(app_);
  // 200 s before the start is ahead of the lead, where revalidate may still drop a recording. This
  // one was armed in the same run, so its absence from the calendar counts at once.
  revalidate(app_, *asking, kScheduleStart - 200'000);
  EXPECT_FALSE(armed());
  EXPECT_EQ(note()->sentence, "Scheduled recording cancelled.");
  EXPECT_EQ(rec_.tray_lines.back(), std::nullopt);
}

// A run that armed a recording and the run after a restart, over one kept file.
class ScheduleRestartTest : public ::testing::Test {
 protected:
  ScheduleRestartTest() {
    std::string dir = (std::filesystem::temp_directory_path() / "dravo-schedule-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the string's own buffer, and the path is
    // taken from it afterwards. ADD_FAILURE is used because the fatal assertions cannot stand in a
    // constructor.
    if (!::mkdtemp(dir.data())) ADD_FAILURE() << "mkdtemp";
    dir_ = dir;
    // The calendar directory does not exist yet, so arming has to create it before it can write
    // the file.
    file_ = dir_ / "calendar" / "scheduled-recording.json";
  }
  ~ScheduleRestartTest() override { std::filesystem::remove_all(dir_); }
  // A fresh state over the file; `synced` caches these events as read by this run.
  CalendarApp run(Recorder& rec, std::optional<std::vector<CalendarEvent>> synced) {
    rec.settings.calendar_accounts = {account(CalendarProvider::Google)};
    CalendarApp app{std::make_shared<CalendarState>(CalendarParts{full_registry(), nullptr, {}, {}, nullptr, file_}),
                    rec.host()};
    // Nothing passed means the calendar has not been read in this run; an empty list means it was
    // read and holds no meetings. Only the second tells revalidate that a restored meeting is
    // gone.
    if (synced) {
      LiveCalendar r;
      r.state = CalendarRowState::Connected;
      r.events = std::move(*synced);
      r.last_ok_ms = kScheduleStart - 3'600'000;
      app.state->set_live(CalendarProvider::Google, r);
    }
    return app;
  }
  static std::optional<ScheduledRecording> armed(const CalendarApp& app) {
    std::lock_guard lock(app.state->schedule_mu);
    return app.state->scheduled;
  }
  static std::optional<ScheduleNote> note(const CalendarApp& app) {
    std::lock_guard lock(app.state->schedule_mu);
    return app.state->note;
  }
  // Arms 50 min ahead in a run of its own. Its state and Recorder end with this function, so the
  // file is all that the next run inherits.
  void arm_before_the_restart() {
    Recorder first;
    auto app = run(first, std::vector{meeting_at("a", kScheduleStart)});
    ASSERT_TRUE(arm(app, "google/" + std::to_string(kScheduleStart) + "/a", 60, kScheduleStart - 3'000'000));
    ASSERT_TRUE(std::filesystem::exists(file_));
    // The file names a meeting, so it must be readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::filesystem::path dir_, file_;
};

TEST_F(ScheduleRestartTest, ARestartKeepsTheRecordingArmedUntilItsCalendarSaysOtherwise) {
  arm_before_the_restart();
  Recorder rec;
  auto app = run(rec, std::nullopt);  // its calendar not read yet in this run
  restore(app, kScheduleStart - 2'400'000);
  ASSERT_TRUE(armed(app));
  // restore is given no offset: 11:00 is the clock text kept in the file.
  EXPECT_EQ(rec.tray_lines.back(), "Recording at 11:00 · Standup");
  EXPECT_NE(rec.facts_payloads.back().find(R"("armed":{"choiceId":"google/)"), std::string::npos);
  EXPECT_TRUE(app.state->memory.quieted.contains(dravo::calendar::prompt_key(meeting_at("a", kScheduleStart))));
  // A tick before the first sync cannot tell the meeting went: it stays armed.
  revalidate(app, *prompt_context(app), kScheduleStart - 2'300'000);
  ASSERT_TRUE(armed(app));
  // The file holds no attendees, so this run knows just the title and times.
  EXPECT_TRUE(armed(app)->invite.attendees.empty());
  // Synced and there: the whole invite, which the start then carries.
  Recorder synced;
  // A third run over the same file, which is still there because the second left its recording
  // armed.
  auto later = run(synced, std::vector{meeting_at("a", kScheduleStart)});
  restore(later, kScheduleStart - 2'300'000);
  // Finding the meeting swaps in the full invite and clears restored; from here a later
  // disappearance would cancel it.
  revalidate(later, *prompt_context(later), kScheduleStart - 2'200'000);
  ASSERT_TRUE(armed(later));
  EXPECT_FALSE(armed(later)->restored);
  EXPECT_EQ(armed(later)->invite.attendees.size(), 1u);
  due(later, kScheduleStart - 10'000);
  ASSERT_EQ(synced.started.size(), 1u);
  EXPECT_EQ(synced.started[0].attendees.size(), 1u);
  // due publishes the emptied slot, and that removes the file.
  EXPECT_FALSE(std::filesystem::exists(file_)) << "started: nothing is armed any more";
}

// Takes one kept file through four fates. A cancelled or missed recording has to leave a note that
// reaches the facts, and no case may leave the file behind.
TEST_F(ScheduleRestartTest, TheUserIsToldWhenTheKeptRecordingIsGoneOrCannotBeRead) {
  struct Case {
    const char* what;
    bool damaged;
    std::optional<std::vector<CalendarEvent>> synced;
    uint64_t at;
    std::optional<std::string> note;
    size_t started;
  } cases[] = {
      {"synced without the meeting", false, std::vector<CalendarEvent>{}, kScheduleStart - 600'000,
       "Scheduled recording cancelled.", 0},
      {"its start passed while Dravo was not running", false, std::nullopt, kScheduleStart + 600'000,
       "The Standup recording didn't start: this computer was asleep.", 0},
      // Never read since the restart: what the user asked for stands.
      {"due before its calendar was read", false, std::nullopt, kScheduleStart - 5'000, std::nullopt, 1},
      {"a damaged file", true, std::nullopt, kScheduleStart - 600'000, "Scheduled recording cancelled.", 0},
  };
  for (const auto& c : cases) {
    // Each case ends with the file removed, so it is written anew every time.
    arm_before_the_restart();
    // The text stops before its closing brace, so it does not parse as JSON.
    if (c.damaged) std::ofstream(file_, std::ios::trunc) << R"({"choiceId":"google/x/a")";
    Recorder rec;
    auto app = run(rec, c.synced);
    // The order of a real start-up: restore, then a tick, then the loop. Once one of them has
    // emptied the slot, the calls after it find nothing to do and leave the note alone.
    restore(app, c.at);
    revalidate(app, *prompt_context(app), c.at);
    due(app, c.at);
    EXPECT_FALSE(armed(app)) << c.what;
    EXPECT_EQ(rec.started.size(), c.started) << c.what;
    if (c.note) {
      ASSERT_TRUE(note(app)) << c.what;
      EXPECT_EQ(note(app)->sentence, *c.note) << c.what;
      EXPECT_NE(rec.facts_payloads.back().find(*c.note), std::string::npos) << c.what;
    } else {
      EXPECT_FALSE(note(app)) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(file_)) << c.what;
  }
}

// A cancelled recording must not come back after a restart. The second run finds no file, so it
// stays silent, unlike with a damaged file, which leaves a note.
TEST_F(ScheduleRestartTest, CancellingRemovesTheKeptRecording) {
  arm_before_the_restart();
  Recorder rec;
  auto app = run(rec, std::vector{meeting_at("a", kScheduleStart)});
  restore(app, kScheduleStart - 2'000'000);
  cancel(app, kScheduleStart - 1'900'000);
  EXPECT_FALSE(std::filesystem::exists(file_));
  Recorder again;
  auto next = run(again, std::nullopt);
  restore(next, kScheduleStart - 1'800'000);
  EXPECT_FALSE(armed(next));
  EXPECT_FALSE(note(next)) << "nothing was kept: nothing to tell";
}

}  // namespace
}  // namespace dravo::app::calendar
