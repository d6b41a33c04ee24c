/*
 * Checks the calendar bridge's errors and enum codes, the two concrete bridges, and the behaviour
 * of FakeOsCalendar. The fixture loads the fake with calendars and events but sets no access
 * status, so a test that reads must grant access first. The fake's tests then follow one path:
 * status, prompt, reads, change callbacks, and finally an injected failure that overrides them.
 * Results carry either a value or an error, so a test compares error() or checks for success
 * before it uses the value.
 */
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os-calendar/fake_os_calendar.h"
#include "os-calendar/linux_os_calendar.h"

namespace dravo::os_calendar {
namespace {

using namespace std::chrono_literals;

// Counts the entries of /proc/self/task, where Linux keeps one directory per thread. Names
// starting with a dot are "." and "..", not threads. Returns 0 when the directory cannot be
// opened.
size_t threads_of_this_process() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST(OsCalendarError, Messages) {
  const std::pair<OsCalendarError, std::string> cases[] = {
      {OsCalendarError::unsupported(), "Apple Calendar is not supported in this build"},
      {OsCalendarError::not_allowed(), "calendar access is not allowed for this app"},
      {OsCalendarError::timed_out(), "Apple Calendar did not answer in time"},
      {OsCalendarError::thread_stopped(), "the Apple Calendar thread stopped"},
      {OsCalendarError::failed("EventKit raised an exception"), "EventKit raised an exception"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.to_string(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

// Pins the numeric value of these enumerators, so reordering them or inserting one in front of
// them fails here.
TEST(OsCalendarCodes, MatchTheStoredForms) {
  EXPECT_EQ(static_cast<int>(AccessStatus::NotDetermined), 0);
  EXPECT_EQ(static_cast<int>(AccessStatus::Granted), 1);
  EXPECT_EQ(static_cast<int>(AccessStatus::Denied), 2);
  EXPECT_EQ(static_cast<int>(ParticipantStatus::Accepted), 0);
  EXPECT_EQ(static_cast<int>(ParticipantStatus::NeedsAction), 3);
  EXPECT_EQ(static_cast<int>(ParticipantKind::Room), 1);
  EXPECT_EQ(static_cast<int>(ParticipantKind::Unknown), 4);
}

TEST(UnsupportedBridge, EveryOperationIsUnsupportedAndNoThreadStarts) {
  // Counted before the bridge is constructed, so a thread started by its constructor would show up
  // in the last comparison as well as one started by a call.
  const size_t before = threads_of_this_process();
  UnsupportedOsCalendar bridge;
  const auto unsupported = OsCalendarError::unsupported();
  EXPECT_EQ(bridge.request_access(60s).error(), unsupported);
  EXPECT_EQ(bridge.authorization_status().error(), unsupported);
  EXPECT_EQ(bridge.calendars().error(), unsupported);
  EXPECT_EQ(bridge.events({"a"}, 0, 1).error(), unsupported);
  bool called = false;
  EXPECT_EQ(bridge.watch_changes([&] { called = true; }).error(), unsupported);
  EXPECT_FALSE(called);
  EXPECT_EQ(threads_of_this_process(), before);
}

TEST(ThisBuildsBridge, IsTheDesktopCalendarService) {
  // The pointer form of dynamic_cast gives null for another type instead of throwing, so a wrong
  // bridge fails the test normally.
  EXPECT_NE(dynamic_cast<LinuxOsCalendar*>(&platform::bridge()), nullptr);
}

OsEvent event(std::string calendar, std::string id, uint64_t start, uint64_t end) {
  OsEvent e;
  e.calendar_id = std::move(calendar);
  e.event_id = std::move(id);
  e.start_ms = start;
  e.end_ms = end;
  return e;
}

class FakeCalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "other" has an event below but is left out of this list, and h1 lies inside w1's time span.
    // The window and calendar id cases depend on both.
    fake_.set_calendars({{"Work-1", "Work", "Exchange", true}, {"home", "Home", "", false}});
    fake_.set_events({event("Work-1", "w1", 1'000, 2'000), event("home", "h1", 1'500, 1'800),
                      event("Work-1", "w2", 5'000, 6'000), event("other", "o1", 1'000, 2'000)});
  }
  FakeOsCalendar fake_;
};

TEST_F(FakeCalendarTest, ReadsBeforeAccessIsGrantedAreNotAllowed) {
  for (auto status : {AccessStatus::NotDetermined, AccessStatus::Denied}) {
    fake_.set_status(status);
    EXPECT_EQ(fake_.calendars().error(), OsCalendarError::not_allowed());
    EXPECT_EQ(fake_.events({"Work-1"}, 0, 10'000).error(), OsCalendarError::not_allowed());
    EXPECT_EQ(fake_.authorization_status(), status);  // a status, never NotAllowed
  }
  // Same fixture data as in the loop; only the status changes, so the status alone decides whether
  // reads succeed.
  fake_.set_status(AccessStatus::Granted);
  ASSERT_TRUE(fake_.calendars());
  EXPECT_EQ(fake_.calendars()->size(), 2u);
}

TEST_F(FakeCalendarTest, EventsMatchCalendarIdsExactlyWithinTheWindow) {
  fake_.set_status(AccessStatus::Granted);
  // An event is returned when it overlaps the window by more than a shared edge. With w1 at 1000
  // to 2000 and w2 at 5000 to 6000, the window 2000 to 5000 meets both only at their edges and
  // gives nothing, while 1999 to 5001 reaches one millisecond into each and gives both.
  struct Case {
    std::vector<std::string> ids;
    uint64_t start, end;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, 0, 10'000, {}},
      {{"work-1", "HOME"}, 0, 10'000, {}},  // letter case differs: no calendar matches
      {{"other"}, 0, 10'000, {}},           // not an event calendar of the store
      {{"Work-1"}, 0, 10'000, {"w1", "w2"}},
      {{"home", "Work-1"}, 0, 3'000, {"w1", "h1"}},  // the store's order
      {{"Work-1"}, 2'000, 5'000, {}},                // touching the window is outside it
      {{"Work-1"}, 1'999, 5'001, {"w1", "w2"}},
  };
  for (const auto& c : cases) {
    auto got = fake_.events(c.ids, c.start, c.end);
    // No matching calendar is a success with an empty list, not an error, so this holds for the
    // empty cases too.
    ASSERT_TRUE(got);
    std::vector<std::string> ids;
    for (const auto& e : *got) ids.push_back(e.event_id);
    EXPECT_EQ(ids, c.expected) << ::testing::PrintToString(c.ids) << " " << c.start;
  }
  // Three reads matched no calendar and never reached the store.
  EXPECT_EQ(fake_.event_queries(), 4u);
}

TEST_F(FakeCalendarTest, RequestAccessPromptsOnlyWhenNotDetermined) {
  fake_.set_prompt_answer(AccessStatus::Granted);
  EXPECT_EQ(fake_.request_access(60s), AccessStatus::Granted);
  // The first answer was stored as the status, so this call returns it without a second prompt and
  // the count stays at 1.
  EXPECT_EQ(fake_.request_access(60s), AccessStatus::Granted);
  EXPECT_EQ(fake_.prompts_shown(), 1u);

  FakeOsCalendar denied;
  denied.set_status(AccessStatus::Denied);
  EXPECT_EQ(denied.request_access(60s), AccessStatus::Denied);
  EXPECT_EQ(denied.prompts_shown(), 0u);
}

TEST_F(FakeCalendarTest, AnUnansweredPromptTimesOutAndALaterCallReadsTheNewStatus) {
  // No prompt answer was set and no other thread changes the status, so the wait runs its full 20
  // ms.
  EXPECT_EQ(fake_.request_access(20ms).error(), OsCalendarError::timed_out());
  fake_.set_status(AccessStatus::Granted);  // the user answers after the caller gave up
  EXPECT_EQ(fake_.authorization_status(), AccessStatus::Granted);
  EXPECT_EQ(fake_.request_access(20ms), AccessStatus::Granted);
}

TEST_F(FakeCalendarTest, AnAnswerWhileThePromptIsOpenEndsTheWait) {
  // The answer may land before or during the wait; both orders must give Denied, so the test needs
  // no synchronisation with this thread.
  std::thread user([&] { fake_.set_status(AccessStatus::Denied); });
  // Adding this limit to a nanosecond clock's current time would overflow, so the call must cope
  // with a limit that cannot become a deadline.
  auto got = fake_.request_access(std::chrono::milliseconds::max());  // no limit at all
  user.join();
  EXPECT_EQ(got, AccessStatus::Denied);
}

TEST_F(FakeCalendarTest, EveryWatchRunsOnEachChange) {
  std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(fake_.watch_changes([&] { ++first; }));
  ASSERT_TRUE(fake_.watch_changes([&] { ++second; }));
  fake_.trigger_change();
  fake_.trigger_change();
  // Read straight after the triggers without waiting: the callbacks must have run by the time
  // trigger_change returns.
  EXPECT_EQ(first.load(), 2);
  EXPECT_EQ(second.load(), 2);
}

TEST_F(FakeCalendarTest, AnInjectedFailureAnswersEveryOperation) {
  // With access granted, the reads below cannot fail with not_allowed, so an error seen there is
  // the injected one.
  fake_.set_status(AccessStatus::Granted);
  for (const auto& error : {OsCalendarError::thread_stopped(), OsCalendarError::timed_out()}) {
    fake_.fail_with(error);
    EXPECT_EQ(fake_.request_access(1s).error(), error);
    EXPECT_EQ(fake_.authorization_status().error(), error);
    EXPECT_EQ(fake_.calendars().error(), error);
    EXPECT_EQ(fake_.events({"Work-1"}, 0, 10'000).error(), error);
    EXPECT_EQ(fake_.watch_changes([] {}).error(), error);
  }
  // Clearing the failure brings back the earlier state; access is still granted.
  fake_.fail_with(std::nullopt);
  EXPECT_TRUE(fake_.calendars());
}

}  // namespace
}  // namespace dravo::os_calendar
