// The bridge against the real desktop calendar service: each test starts a private
// session bus whose activation environment points the service at a fresh data folder,
// creates local calendars through the source registry and writes events into them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "os-calendar/eds_test_support.h"
#include "os-calendar/linux_os_calendar.h"

namespace dravo::os_calendar {
namespace {

using namespace std::chrono_literals;
using eds_test::at;
using eds_test::Desktop;
using eds_test::PrivateBus;

// 2027-01-15 (a Friday) 00:00 UTC.
constexpr uint64_t kDay0 = 1'799'971'200'000;
constexpr uint64_t kHour = 3'600'000;
constexpr uint64_t kDay = 24 * kHour;

// The order of the locals matters in these tests: PrivateBus sets the environment that Desktop and
// the bridge connect through, so it has to come first, and being destroyed last it outlives both.
TEST(DesktopCalendar, ListsEachCalendarOnceWithItsAccountAndTheDefault) {
  PrivateBus bus(true);
  Desktop desktop;
  const std::string work = desktop.add_calendar("Work");
  const std::string home = desktop.add_calendar("Home");
  desktop.make_default(work);

  LinuxOsCalendar bridge;
  EXPECT_EQ(bridge.authorization_status(), AccessStatus::Granted);
  EXPECT_EQ(bridge.request_access(60s), AccessStatus::Granted);  // never a prompt
  auto got = bridge.calendars();
  ASSERT_TRUE(got) << got.error().to_string();
  // Counted over the whole list, so a second default among the service's own calendars would fail
  // the test too.
  int defaults = 0;
  for (const auto& id : {work, home}) {
    auto n = std::count_if(got->begin(), got->end(), [&](const OsCalendar& c) { return c.id == id; });
    EXPECT_EQ(n, 1) << id;
  }
  for (const auto& c : *got) {
    if (c.is_default) ++defaults;
    // add_calendar() puts both calendars under the same local parent source, whose display name is
    // expected as the account.
    if (c.id == work || c.id == home) {
      EXPECT_EQ(c.source, "On This Computer") << c.title;
    }
    if (c.id == work) {
      EXPECT_EQ(c.title, "Work");
    }
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(std::find_if(got->begin(), got->end(), [&](const OsCalendar& c) { return c.id == work; })->is_default);
  EXPECT_GT(got->size(), 2u);  // the service's own calendars are listed beside ours
}

// The rule yields six Fridays at 10:00, on days 0, 7, 14, 21, 28 and 35 from kDay0. EXDATE takes
// out day 21, and the two later writes change days 7 and 28. Those writes repeat the UID and name
// the original start in RECURRENCE-ID, so the series has to be written before them.
TEST(DesktopCalendar, ReadsSeriesMovedRemovedAndCancelledOccurrences) {
  PrivateBus bus(true);
  Desktop desktop;
  const std::string cal = desktop.add_calendar("Work");
  const uint64_t ten = kDay0 + 10 * kHour;
  desktop.write(cal, "UID:series-1\r\nSUMMARY:Weekly sync\r\nDTSTART:" + at(ten) + "\r\nDTEND:" + at(ten + kHour / 2) +
                         "\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\nEXDATE:" + at(ten + 21 * kDay) + "\r\n");
  // The second week's occurrence moved to 14:00; the third's removed; the fifth cancelled.
  desktop.write(cal,
                "UID:series-1\r\nSUMMARY:Weekly sync\r\nRECURRENCE-ID:" + at(ten + 7 * kDay) + "\r\nDTSTART:" +
                    at(ten + 7 * kDay + 4 * kHour) + "\r\nDTEND:" + at(ten + 7 * kDay + 4 * kHour + kHour / 2) + "\r\n",
                true);
  desktop.write(cal,
                "UID:series-1\r\nSUMMARY:Weekly sync\r\nSTATUS:CANCELLED\r\nRECURRENCE-ID:" + at(ten + 28 * kDay) +
                    "\r\nDTSTART:" + at(ten + 28 * kDay) + "\r\nDTEND:" + at(ten + 28 * kDay + kHour / 2) + "\r\n",
                true);

  LinuxOsCalendar bridge;
  // The range ends at midnight of day 14, before that day's 10:00 occurrence, which leaves days 0
  // and 7.
  auto two_weeks = bridge.events({cal}, kDay0, kDay0 + 14 * kDay);
  ASSERT_TRUE(two_weeks) << two_weeks.error().to_string();
  ASSERT_EQ(two_weeks->size(), 2u);
  for (const auto& e : *two_weeks) {
    EXPECT_EQ(e.event_id, "series-1");
    EXPECT_TRUE(e.recurring);
    EXPECT_EQ(e.calendar_id, cal);
    EXPECT_EQ(e.title, "Weekly sync");
  }
  EXPECT_EQ((*two_weeks)[0].start_ms, ten);
  EXPECT_EQ((*two_weeks)[1].start_ms, ten + 7 * kDay + 4 * kHour);  // at its new time

  // Ends at midnight of day 35, so the sixth occurrence at 10:00 that day is outside. Of the five
  // before it one is removed, leaving four.
  auto five_weeks = bridge.events({cal}, kDay0, kDay0 + 35 * kDay);
  ASSERT_TRUE(five_weeks);
  std::vector<uint64_t> starts;
  for (const auto& e : *five_weeks) starts.push_back(e.start_ms);
  EXPECT_EQ(starts, (std::vector<uint64_t>{ten, ten + 7 * kDay + 4 * kHour, ten + 14 * kDay, ten + 28 * kDay}));
  // A cancelled occurrence is still returned, only flagged, unlike the one removed by EXDATE.
  EXPECT_TRUE(five_weeks->back().cancelled);
  EXPECT_FALSE((*five_weeks)[2].cancelled);

  // Ids are matched exactly; no id, no read.
  EXPECT_EQ(bridge.events({}, kDay0, kDay0 + 35 * kDay)->size(), 0u);
  std::string upper = cal;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // An id without lowercase letters equals its uppercase form, and then there is no different id
  // to try.
  if (upper != cal) {
    EXPECT_EQ(bridge.events({upper}, kDay0, kDay0 + 35 * kDay)->size(), 0u);
  }
}

TEST(DesktopCalendar, AnEventAddedWhileWatchingRunsTheCallback) {
  PrivateBus bus(true);
  Desktop desktop;
  const std::string cal = desktop.add_calendar("Work");
  LinuxOsCalendar bridge;
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  // `changes` is shared between the callback and the waiting test, so both touch it under the
  // mutex.
  ASSERT_TRUE(bridge.watch_changes([&] {
    std::lock_guard lock(m);
    ++changes;
    cv.notify_all();
  }));
  // Done before the write, so that the event arrives as a change to a calendar already open.
  ASSERT_TRUE(bridge.events({cal}, kDay0, kDay0 + kDay));  // opens the calendar

  desktop.write(cal, "UID:new-1\r\nSUMMARY:Standup\r\nDTSTART:" + at(kDay0 + 9 * kHour) +
                         "\r\nDTEND:" + at(kDay0 + 9 * kHour + kHour / 4) + "\r\n");
  {
    std::unique_lock lock(m);
    // The predicate is checked before waiting, so a change reported between the write and this
    // line is not missed. More than one report is accepted, since only the first matters.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return changes > 0; })) << "no change was reported";
  }
  // Reads the same range again: the callback carries no event data, so the new event has to be
  // fetched.
  auto got = bridge.events({cal}, kDay0, kDay0 + kDay);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].title, "Standup");
}

// The bus itself runs but has an empty service folder, so the denial comes from the absent service
// and not from a failed connection.
TEST(DesktopCalendar, WithoutTheServiceAccessIsDenied) {
  PrivateBus bus(false);
  LinuxOsCalendar bridge;
  EXPECT_EQ(bridge.authorization_status(), AccessStatus::Denied);
  EXPECT_EQ(bridge.request_access(60s), AccessStatus::Denied);
  EXPECT_EQ(bridge.calendars().error(), OsCalendarError::not_allowed());
  // A read must fail with an error here; an empty list would look like a calendar without events.
  EXPECT_EQ(bridge.events({"system-calendar"}, kDay0, kDay0 + kDay).error(), OsCalendarError::not_allowed());
  // Watching still reports success, although no service is there to send changes.
  EXPECT_TRUE(bridge.watch_changes([] {}));
}

}  // namespace
}  // namespace dravo::os_calendar
