/*
 * Drives the sleep and wake response with recording controls, a fake clock and a fake power watch,
 * so no test really sleeps or waits. The controls write each call to one shared journal, which
 * lets a test check the order across meeting and calendar. Log lines are checked through a scoped
 * capture that is opened before the call under test.
 */
#include "app/lifecycle/power_response.h"

#include <gtest/gtest.h>

#include "app/lifecycle/lifecycle_test_fakes.h"
#include "core/base/log_capture.h"
#include "power/fake_power_watch.h"

namespace dravo::app::lifecycle {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::Journal;
using testing::RecordingCalendar;
using testing::RecordingMeeting;

// Holds what one test needs. The controls are registered only on request, so a test can leave
// either out. states must be declared before env, whose initializer copies the pointer; controls
// registered later are still seen because both point to the same object.
struct PowerRig {
  Journal journal;
  FakeClock clock;
  std::shared_ptr<commands::ManagedStates> states = std::make_shared<commands::ManagedStates>();
  PowerResponseEnv env{states, [] { return int64_t{1'700'000'000'000}; }};

  // live is the id of the running meeting, if there is one. seals_after is how long its row takes
  // to seal, and none means it never does.
  void meeting(std::optional<std::string> live, std::optional<std::chrono::milliseconds> seals_after) {
    states->manage<MeetingControl>(std::make_shared<RecordingMeeting>(journal, clock, std::move(live), seals_after));
  }
  void calendar() { states->manage<CalendarControl>(std::make_shared<RecordingCalendar>(journal)); }
};

struct SleepCase {
  const char* name;
  std::optional<std::string> live;
  std::optional<std::chrono::milliseconds> seals_after;
  std::chrono::milliseconds sleep_delayed;  // how long the handler held the sleep
  std::optional<std::string> sealed;        // the log line's field; none: no line
};

class BeforeSleep : public ::testing::TestWithParam<SleepCase> {};

TEST_P(BeforeSleep, WithdrawsThePromptStopsTheMeetingAndWaitsAtMostASecondAndAHalf) {
  const SleepCase& c = GetParam();
  PowerRig rig;
  rig.meeting(c.live, c.seals_after);
  rig.calendar();
  log::ScopedCapture sink;

  // The wait runs on the fake clock. For SealsTooLate the row would need 2000 ms, so the wait
  // gives up at 1500 ms: the sleep is delayed by 1500 ms and sealed is logged as false.
  on_power_event(rig.env, false);

  EXPECT_EQ(rig.clock.elapsed(), c.sleep_delayed);
  // The stop is asked for even when no meeting is live; its empty answer is what skips the wait
  // and the log line.
  std::vector<std::string> expected{"calendar.withdraw", "meeting.stop(2)"};
  if (c.live) expected.push_back("meeting.wait_sealed(" + *c.live + ", 1500)");
  EXPECT_EQ(rig.journal.taken(), expected);
  auto lines = sink->events_with("the computer is going to sleep");
  if (!c.sealed) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "dravo_app::power");
  EXPECT_EQ(lines[0].field("sealed"), *c.sealed);
  // Text fields are captured with their quotes, unlike the bare true or false of sealed.
  EXPECT_EQ(lines[0].field("meeting_id"), "\"" + *c.live + "\"");
}

INSTANTIATE_TEST_SUITE_P(Cases, BeforeSleep,
                         ::testing::Values(SleepCase{"NoMeeting", std::nullopt, std::nullopt, 0ms, std::nullopt},
                                           SleepCase{"SealsInASecond", "01HM1", 1000ms, 1000ms, "true"},
                                           SleepCase{"NeverSeals", "01HM2", std::nullopt, 1500ms, "false"},
                                           SleepCase{"SealsTooLate", "01HM3", 2000ms, 1500ms, "false"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AfterWake, AMeetingStillLiveGetsItsWokeCommandBeforeTheCalendarStepsWithTheWakeTime) {
  PowerRig rig;
  rig.meeting("01HMLIVE", 10ms);
  rig.calendar();
  log::ScopedCapture sink;

  on_power_event(rig.env, true);

  // The journal fixes the whole order: the meeting hears of the wake first, then the calendar
  // steps run, both timed ones with the rig's fixed wall time.
  EXPECT_EQ(rig.journal.taken(),
            (std::vector<std::string>{"meeting.woke(01HMLIVE)", "calendar.due(1700000000000)",
                                      "calendar.evaluate(1700000000000)", "calendar.sync_soon(255)"}));
  auto woke = sink->events_with("the computer woke");
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_EQ(woke[0].field("meeting_id"), "\"01HMLIVE\"");
}

TEST(AfterWake, WithoutMeetingOrCalendarStatesNothingHappens) {
  struct Case {
    bool meeting, calendar;
    std::vector<std::string> expected;
  };
  // Without controls nothing is called, and a meeting control with no live meeting gets no Woke
  // command. The calendar steps do not depend on a meeting: with only a calendar all three still
  // run.
  for (const Case& c : {Case{false, false, {}}, Case{true, false, {}},
                        Case{false, true, {"calendar.due(0)", "calendar.evaluate(0)", "calendar.sync_soon(255)"}}}) {
    PowerRig rig;
    rig.env.wall_ms = [] { return int64_t{-5}; };  // a clock before 1970 reads 0
    if (c.meeting) rig.meeting(std::nullopt, std::nullopt);
    if (c.calendar) rig.calendar();
    on_power_event(rig.env, true);
    EXPECT_EQ(rig.journal.taken(), c.expected) << c.meeting << c.calendar;
  }
}

TEST(InstallPowerWatch, LogsEachOutcomeAsStartUpDoes) {
  struct Case {
    std::optional<power::PowerError> refuse;
    bool second_install;
    std::string message;
    log::Level level;
  };
  const Case cases[] = {
      {power::PowerError::not_supported("no system bus"), false, "sleep and wake are not watched", log::Level::Debug},
      {std::nullopt, true, "could not watch sleep and wake; a meeting keeps recording through a sleep",
       log::Level::Warn},
      {power::PowerError::other("Inhibit failed"), false,
       "could not watch sleep and wake; a meeting keeps recording through a sleep", log::Level::Warn},
  };
  for (const Case& c : cases) {
    PowerRig rig;
    power::FakePowerWatch watch;
    watch.refuse = c.refuse;
    // The first handler takes the watch, so the install under test is refused because one is
    // already there; refuse stays empty in this case.
    if (c.second_install) {
      ASSERT_TRUE(watch.watch([](bool) {}));
    }
    log::ScopedCapture sink;
    install_power_watch(watch, rig.env);
    auto lines = sink->events_with(c.message);
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].target, "dravo_app::power");
    // Only the presence of the error text is checked, since its wording belongs to the watch.
    EXPECT_FALSE(lines[0].field("err").empty());
  }
}

TEST(InstallPowerWatch, TheInstalledHandlerIsTheResponse) {
  PowerRig rig;
  rig.calendar();
  power::FakePowerWatch watch;
  log::ScopedCapture sink;
  install_power_watch(watch, rig.env);
  // A successful install must log nothing at all, at any level.
  EXPECT_TRUE(sink->events().empty());
  ASSERT_TRUE(watch.announce(false));
  // No meeting control is registered, so the sleep steps end after the prompt is withdrawn.
  EXPECT_EQ(rig.journal.taken(), (std::vector<std::string>{"calendar.withdraw"}));
}

}  // namespace
}  // namespace dravo::app::lifecycle
