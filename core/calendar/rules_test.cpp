/*
 * Exercises prompt_candidate and PromptMemory on a made-up day where times are plain millisecond
 * counts from zero. The fixture marks both providers as synced at 10:00, the meeting helper builds
 * an event that qualifies by default, and each test then changes one circumstance and looks at
 * what pick returns. Because the result points into the vector passed in, tests that care which
 * event won compare addresses with its elements.
 */
#include "core/calendar/rules.h"

#include <gtest/gtest.h>

namespace dravo::calendar {
namespace {

constexpr uint64_t kMin = 60'000;
constexpr uint64_t k10h = 10 * 60 * kMin;  // "10:00" on day zero

// The defaults qualify: the user plus one other person, no organizer. Thirty minutes is longer
// than the five-minute grace, so the grace closes the window unless a test passes a shorter
// length.
CalendarEvent meeting(std::string id, uint64_t start, uint64_t minutes = 30,
                      CalendarProvider p = CalendarProvider::Google) {
  CalendarEvent e;
  e.provider = p;
  e.event_id = std::move(id);
  e.start_ms = start;
  e.end_ms = start + minutes * kMin;
  e.attendees = {Attendee{.name = "Me", .email = std::nullopt, .is_self = true},
                 Attendee{.name = "Ann", .email = "ann@example.com"}};
  return e;
}

struct PromptRules : ::testing::Test {
  PromptMemory memory;
  void SetUp() override {
    // A test that moves now more than 31 minutes past 10:00 has to stamp the provider again, or
    // its events are dropped as stale.
    memory.synced_at[CalendarProvider::Google] = k10h;
    memory.synced_at[CalendarProvider::Microsoft] = k10h;
  }
  const CalendarEvent* pick(const std::vector<CalendarEvent>& events, uint64_t now) {
    return prompt_candidate(events, now, memory);
  }
};

TEST_F(PromptRules, WindowOpensAMinuteBeforeAndClosesFiveMinutesAfter) {
  std::vector<CalendarEvent> events = {meeting("a", k10h)};
  // Both edges are tried one millisecond apart: the opening instant belongs to the window and the
  // closing instant does not.
  struct Case {
    uint64_t now;
    bool offered;
  } cases[] = {
      {k10h - kMin - 1, false},
      {k10h - kMin, true},
      {k10h + 5 * kMin - 1, true},
      {k10h + 5 * kMin, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(events, c.now) != nullptr, c.offered) << c.now;

  memory.quieted.insert(prompt_key(events[0]));
  // The key must survive as long as the event could still be offered. It is kept at 10:04:59.999
  // and dropped at 10:05, the same instant at which the window above closes.
  memory.forget_closed(k10h + 5 * kMin - 1);
  EXPECT_EQ(memory.quieted.size(), 1u);
  memory.forget_closed(k10h + 5 * kMin);
  EXPECT_TRUE(memory.quieted.empty());
}

TEST_F(PromptRules, ShortMeetingClosesAtItsEnd) {
  // Three minutes is under the grace, so the event's end sets the close.
  std::vector<CalendarEvent> events = {meeting("a", k10h, 3)};
  EXPECT_NE(pick(events, k10h + 3 * kMin - 1), nullptr);
  EXPECT_EQ(pick(events, k10h + 3 * kMin), nullptr);
}

TEST_F(PromptRules, StaleOrUnsyncedProvidersAreNotOffered) {
  std::vector<CalendarEvent> events = {meeting("a", k10h + 40 * kMin)};
  uint64_t now = k10h + 40 * kMin;
  // 31 minutes is 1,860,000 ms, exactly the freshness limit, and an age equal to the limit still
  // passes. One millisecond more fails.
  memory.synced_at[CalendarProvider::Google] = now - 31 * kMin;
  EXPECT_NE(pick(events, now), nullptr);
  memory.synced_at[CalendarProvider::Google] = now - 31 * kMin - 1;
  EXPECT_EQ(pick(events, now), nullptr);
  memory.synced_at[CalendarProvider::Google] = now + 5;  // a sync after "now" counts as fresh
  EXPECT_NE(pick(events, now), nullptr);
  memory.synced_at.erase(CalendarProvider::Google);
  EXPECT_EQ(pick(events, now), nullptr);  // Microsoft synced, but this event is Google's
  memory.synced_at.clear();
  EXPECT_EQ(pick(events, now), nullptr);
}

TEST_F(PromptRules, EventsThatAreNeverOffered) {
  struct Case {
    // Names the failing row, since the loop reports the same source line for all of them.
    const char* what;
    void (*change)(CalendarEvent&);
    bool offered;
  } cases[] = {
      {"plain", [](CalendarEvent&) {}, true},
      {"cancelled", [](CalendarEvent& e) { e.cancelled = true; }, false},
      {"declined by me", [](CalendarEvent& e) { e.attendees[0].response = AttendeeResponse::Declined; }, false},
      {"declined by another", [](CalendarEvent& e) { e.attendees[1].response = AttendeeResponse::Declined; }, true},
      {"all day", [](CalendarEvent& e) { e.all_day = true; }, false},
      {"out of office", [](CalendarEvent& e) { e.kind = EventKind::OutOfOffice; }, false},
      {"focus time", [](CalendarEvent& e) { e.kind = EventKind::FocusTime; }, false},
      {"working location", [](CalendarEvent& e) { e.kind = EventKind::WorkingLocation; }, false},
      {"me and a room, my own",
       [](CalendarEvent& e) {
         // With Ann turned into a room and the user as organizer, no other person is left to make
         // this a meeting.
         e.attendees[1].is_resource = true;
         e.organizer = Organizer{.name = "Me", .email = std::nullopt, .is_self = true};
       },
       false},
      {"me and a room, attendees omitted",
       [](CalendarEvent& e) {
         e.attendees[1].is_resource = true;
         e.organizer = Organizer{.name = "Me", .email = std::nullopt, .is_self = true};
         // The same event qualifies once the attendee list is known to be incomplete.
         e.attendees_omitted = true;
       },
       true},
      {"me and a room, organised by another",
       [](CalendarEvent& e) {
         e.attendees[1].is_resource = true;
         e.organizer = Organizer{.name = "Bob", .email = std::nullopt};
       },
       true},
      {"only me, no organiser", [](CalendarEvent& e) { e.attendees.resize(1); }, false},
  };
  for (const auto& c : cases) {
    // A new event for each row keeps one row's change from leaking into the next.
    std::vector<CalendarEvent> events = {meeting("a", k10h)};
    c.change(events[0]);
    EXPECT_EQ(pick(events, k10h) != nullptr, c.offered) << c.what;
  }
}

TEST_F(PromptRules, QuietedAndMutedOccurrences) {
  std::vector<CalendarEvent> events = {meeting("a", k10h)};
  memory.quieted.insert(prompt_key(events[0]));
  EXPECT_EQ(pick(events, k10h), nullptr);
  // The start is part of the prompt key, so the quieted key no longer matches. The new start is
  // 10:01, whose window opens at exactly 10:00, the time asked about.
  events[0].start_ms += kMin;  // moved: a new occurrence
  EXPECT_NE(pick(events, k10h), nullptr);

  // Both start together, so "b" would win on its smaller id. Getting "c" shows that the mute
  // removed "b" before the choice was made.
  events = {meeting("b", k10h), meeting("c", k10h)};
  events[0].series_id = "weekly";
  memory.muted_series.insert(SeriesKey{CalendarProvider::Google, "weekly"});
  EXPECT_EQ(pick(events, k10h + 1), &events[1]);
  memory.muted_series = {SeriesKey{CalendarProvider::Microsoft, "weekly"}};
  EXPECT_EQ(pick(events, k10h + 1), &events[0]);  // same series id elsewhere is not muted
}

TEST_F(PromptRules, Choice) {
  uint64_t now = k10h;
  // A started meeting beats one starting in 30 s.
  std::vector<CalendarEvent> events = {meeting("soon", now + 30'000), meeting("on", now - 2 * kMin)};
  EXPECT_EQ(pick(events, now), &events[1]);
  // Of two started ones the later start wins.
  events = {meeting("early", now - 3 * kMin), meeting("late", now - kMin)};
  EXPECT_EQ(pick(events, now), &events[1]);
  // Equal starts: Google (0) beats Microsoft (1), then the smaller id, then the first given.
  events = {meeting("m", now + 30'000, 30, CalendarProvider::Microsoft), meeting("z", now + 30'000)};
  EXPECT_EQ(pick(events, now), &events[1]);
  events = {meeting("b", now), meeting("a", now)};
  EXPECT_EQ(pick(events, now), &events[1]);
  events = {meeting("a", now), meeting("a", now)};
  EXPECT_EQ(pick(events, now), &events[0]);
  // Of two upcoming ones the earlier start wins.
  events = {meeting("later", now + 50'000), meeting("sooner", now + 20'000)};
  EXPECT_EQ(pick(events, now), &events[1]);
  EXPECT_EQ(pick({}, now), nullptr);
}

TEST(PromptMemoryTest, ForgetClosedSaturatesAtTheEndOfTime) {
  PromptMemory m;
  // Adding the grace to this start would pass the largest value, so the closing time is clamped to
  // UINT64_MAX. The key is therefore kept at one millisecond less and dropped at the maximum
  // itself; a wrapped sum would have dropped it on the first call.
  m.quieted.insert(PromptKey{CalendarProvider::Google, "far", UINT64_MAX - 10});
  m.forget_closed(UINT64_MAX - 1);
  EXPECT_EQ(m.quieted.size(), 1u);
  m.forget_closed(UINT64_MAX);
  EXPECT_TRUE(m.quieted.empty());
}

}  // namespace
}  // namespace dravo::calendar
